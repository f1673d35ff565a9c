// placeholder: replaced by the implementation of modelo_condensador_modo2
