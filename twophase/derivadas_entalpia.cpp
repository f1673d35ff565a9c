// placeholder: replaced by the implementation of derivadas_entalpia
