// placeholder: replaced by the implementation of extension_estado_condensador
