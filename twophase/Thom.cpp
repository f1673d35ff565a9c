// placeholder: replaced by the implementation of Thom
