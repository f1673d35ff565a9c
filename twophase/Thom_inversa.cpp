// placeholder: replaced by the implementation of Thom_inversa
