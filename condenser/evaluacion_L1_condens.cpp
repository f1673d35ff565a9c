// placeholder: replaced by the implementation of evaluacion_L1_condens
