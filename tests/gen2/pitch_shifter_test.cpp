// pitch_shifter tests (placeholder)
