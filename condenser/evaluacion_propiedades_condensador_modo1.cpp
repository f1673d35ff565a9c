// placeholder: replaced by the implementation of evaluacion_propiedades_condensador_modo1
