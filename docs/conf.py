"""Sphinx configuration of the mivo manual (`make docs`)."""

import pathlib
import shutil
import sys

import mivo

# The gallery's order (gallery_order.py) and the parser of the command-line
# reference (cli_parser.py) are found by name, beside this file.
sys.path.insert(0, str(pathlib.Path(__file__).parent))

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
    "sphinx_gallery.gen_gallery",
    "sphinxarg.ext",
]

source_suffix = {".md": "markdown", ".rst": "restructuredtext"}
# Docstrings and example scripts write |B| and |grad s| as plain text; in
# reStructuredText these are substitutions, defined here as themselves.
rst_prolog = """
.. |B| replace:: \\|B\\|
.. |grad s| replace:: \\|grad s\\|
.. |B_mn| replace:: \\|B_mn\\|
"""
myst_enable_extensions = ["dollarmath", "amsmath", "colon_fence"]
myst_heading_anchors = 3
exclude_patterns = ["_build", "Thumbs.db", ".DS_Store", "gallery/*.ipynb", "gallery/*.py"]

# The API page lists what each object documents itself; its tables link to
# the entries on the same page, so no stub pages are generated.
autosummary_generate = False
# `name` in docstrings and the gallery's texts links to the object of that name.
default_role = "py:obj"
autodoc_default_options = {"members": True, "member-order": "bysource"}
numpydoc_show_class_members = False
numpydoc_xref_param_type = False
math_numfig = True
# Quotes and ellipses are set typographically, dashes are not: --list stays --list.
smartquotes_action = "qe"
numfig = True

# The gallery: the scripts of examples/, run when the manual is built (their
# plots are the pictures of the gallery). The optimisations take minutes and
# are shown without being run.
sphinx_gallery_conf = {
    "examples_dirs": "../examples",
    "gallery_dirs": "gallery",
    "filename_pattern": r"/(demo|two_routes|plot_[a-z_]+)\.py$",
    "ignore_pattern": r"__init__\.py",
    "download_all_examples": False,
    "remove_config_comments": True,
    "within_subsection_order": "gallery_order.GalleryOrder",
    "show_memory": False,
    "plot_gallery": "True",
}

html_theme = "furo"
html_title = f"mivo {release}"

# Equations are set by MathJax. The copy of Debian's libjs-mathjax (installed
# by scripts/install_dependencies.sh) goes into the site, which then shows
# its equations without a network; without it the site loads MathJax from
# its public address.
MATHJAX_SOURCE = pathlib.Path("/usr/share/javascript/mathjax")
MATHJAX_PARTS = ("MathJax.js", "config/TeX-AMS_SVG-full.js", "extensions", "jax/input/TeX", "jax/element",
                 "jax/output/SVG/jax.js", "jax/output/SVG/config.js", "jax/output/SVG/autoload",
                 "jax/output/SVG/fonts/TeX", "localization/en")
if (MATHJAX_SOURCE / "MathJax.js").is_file():
    mathjax_path = "mathjax/MathJax.js?config=TeX-AMS_SVG-full"
    # MyST marks the pages to be ignored and their equations to be set.
    mathjax2_config = {"tex2jax": {"processClass": "tex2jax_process|mathjax_process|math|output_area",
                                   "ignoreClass": "tex2jax_ignore|mathjax_ignore"},
                       "SVG": {"font": "TeX"}, "showMathMenu": False, "messageStyle": "none"}


def copy_mathjax(app, exception):
    """The parts of the local MathJax that the pages load, into _static/mathjax."""
    if exception is not None or app.builder.format != "html" or not (MATHJAX_SOURCE / "MathJax.js").is_file():
        return
    target = pathlib.Path(app.outdir) / "_static" / "mathjax"
    for part in MATHJAX_PARTS:
        source, destination = MATHJAX_SOURCE / part, target / part
        destination.parent.mkdir(parents=True, exist_ok=True)
        if source.is_dir():
            shutil.copytree(source, destination, dirs_exist_ok=True)
        else:
            shutil.copy2(source, destination)


def setup(app):
    app.connect("build-finished", copy_mathjax)
