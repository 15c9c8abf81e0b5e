// stereo_balance tests (placeholder)
