"""The order of the gallery's examples (`sphinx_gallery_conf` in conf.py)."""


class GalleryOrder:
    """The gallery's order: the examples that run, as a newcomer meets them,
    then the optimisations."""

    ORDER = ("demo.py", "plot_surface.py", "plot_profile.py", "two_routes.py", "optimise_qa.py", "optimise_qi.py")

    def __init__(self, src_dir):
        self.src_dir = src_dir

    def __call__(self, filename):
        return (self.ORDER.index(filename) if filename in self.ORDER else len(self.ORDER), filename)

    def __repr__(self):
        return f"<{type(self).__name__}>"
