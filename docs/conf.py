"""Sphinx configuration of the mivo manual (`make docs`)."""

import mivo

project = "mivo"
author = "The mivo developers"
copyright = "2026, The mivo developers"
release = mivo.__version__
version = release

extensions = [
    "myst_parser",
    "numpydoc",
    "sphinx.ext.autodoc",
    "sphinx.ext.autosummary",
    "sphinx.ext.mathjax",
    "sphinxarg.ext",
]

source_suffix = {".md": "markdown", ".rst": "restructuredtext"}
myst_enable_extensions = ["dollarmath", "amsmath", "colon_fence"]
myst_heading_anchors = 3
# The API page waits for the docstrings in numpydoc form.
exclude_patterns = ["_build", "Thumbs.db", ".DS_Store", "api.md"]

# The API pages list what each object documents itself.
autosummary_generate = True
autodoc_default_options = {"members": True, "member-order": "bysource"}
numpydoc_show_class_members = False
numpydoc_xref_param_type = False

html_theme = "furo"
html_title = f"mivo {release}"
