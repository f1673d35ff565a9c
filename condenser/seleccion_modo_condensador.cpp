// placeholder: replaced by the implementation of seleccion_modo_condensador
