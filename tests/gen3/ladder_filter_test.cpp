// ladder_filter tests (placeholder)
