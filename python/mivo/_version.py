"""The version of mivo, written here and nowhere else (the build reads it)."""

__version__ = "0.1.0"
