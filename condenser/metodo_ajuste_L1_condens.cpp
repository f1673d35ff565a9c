// placeholder: replaced by the implementation of metodo_ajuste_L1_condens
