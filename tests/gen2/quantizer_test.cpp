// quantizer tests (placeholder)
