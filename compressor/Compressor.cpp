// placeholder: replaced by the Compressor block source
