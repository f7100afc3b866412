"""Parallel runs with worker processes."""
