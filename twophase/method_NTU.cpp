// placeholder: replaced by the implementation of method_NTU
