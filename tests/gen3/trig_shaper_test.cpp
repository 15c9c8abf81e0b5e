// trig_shaper tests (placeholder)
