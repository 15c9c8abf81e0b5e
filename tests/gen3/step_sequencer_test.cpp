// step_sequencer tests (placeholder)
