"""Pictures of a flock are written and hold something."""

import pathlib

import pytest

import mivo

plot = pytest.importorskip("mivo.plot")

QI_SURFACE = pathlib.Path(__file__).parents[2] / "examples" / "qi_surface.json"


@pytest.fixture(scope="module")
def flock():
    with mivo.FourierField.from_json(QI_SURFACE) as field, mivo.Flock(field, max_lines=20) as flock:
        yield flock


def test_surface_picture_shows_the_lines_and_labels_its_axes(flock, tmp_path):
    ax = plot.plot_surface(flock, resolution=40, max_lines=5)
    assert "(rad)" in ax.get_xlabel() and "(rad)" in ax.get_ylabel()
    assert len(ax.figure.axes) == 2  # the map and its colour bar, labelled in tesla
    assert ax.figure.axes[1].get_ylabel() == "|B| (T)"
    path = tmp_path / "surface.png"
    plot.save_surface_plot(flock, path, resolution=40)
    assert path.stat().st_size > 10_000 and path.read_bytes().startswith(b"\x89PNG")


def test_bounce_picture_of_one_line(flock, tmp_path):
    ax = plot.plot_bounce(flock, line=2, levels=3)
    assert ax.get_ylabel() == "|B| (T)"
    path = tmp_path / "bounce.pdf"
    plot.save_bounce_plot(flock, path, line=2)
    assert path.read_bytes().startswith(b"%PDF")
