// placeholder: replaced by the implementation of titulo_vapor_refrigerante
