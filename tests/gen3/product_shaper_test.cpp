// product_shaper tests (placeholder)
