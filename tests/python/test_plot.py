"""Pictures of a flock are written and hold something."""

import pathlib

import pytest

import mivo

plot = pytest.importorskip("mivo.plot")

QI_SURFACE = pathlib.Path(__file__).parents[2] / "python" / "mivo" / "data" / "qi_surface.json"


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
    plot.save_bounce_plot(flock, 2, path)
    # The old order, path before line, is refused in words, not by an index error deep inside.
    with pytest.raises(TypeError, match=r"save_bounce_plot\(flock, line, path\)"):
        plot.save_bounce_plot(flock, path, 2)
    assert path.read_bytes().startswith(b"%PDF")


def legend_texts(ax):
    return [text.get_text() for text in ax.get_legend().get_texts()]


def test_the_assumed_contours_are_named_as_such_and_extra_maxima_marked():
    qi = plot.plot_surface(mivo.Flock(mivo.FourierField.from_json(QI_SURFACE), max_lines=20), resolution=30)
    assert legend_texts(qi)[0] == r"assumed maximum of B, $5\varphi_B = \pm\pi$"
    assert "other local maxima along the lines" not in legend_texts(qi)
    # li383's ripple gives its lines maxima between the two that bound them.
    li383 = mivo.FourierField.from_json(QI_SURFACE.parent / "li383_surface.json")
    flock = mivo.Flock(li383, max_lines=16)
    assert flock.split_maxima
    ax = plot.plot_surface(flock, resolution=30, max_lines=4)
    assert legend_texts(ax)[0] == r"assumed maximum of B, $\vartheta_B = \pm\pi$"
    assert "other local maxima along the lines" in legend_texts(ax)


def test_long_titles_are_wrapped_at_words():
    ax = plot.plot_surface(mivo.Flock(mivo.FourierField.from_json(QI_SURFACE), max_lines=20), resolution=30)
    title = ax.get_title().splitlines()
    assert len(title) == 3 and all(len(line) <= plot.TITLE_WIDTH for line in title[:2])
    assert " ".join(title[:2]) == mivo.FourierField.from_json(QI_SURFACE).description


def test_profile_panels_carry_symbols_and_units():
    profile_plot = pytest.importorskip("mivo.profile_plot")
    # The li383 surface's file gives its s: the one row is drawn.
    frame = mivo.scan(QI_SURFACE.parent / "li383_surface.json", lines=12, n_eta=10, progress=False)
    panels = [ax for ax in profile_plot.plot_profile(frame).axes if ax.get_visible()]
    titles = [ax.get_title() for ax in panels]
    assert titles[0] == r"critical collisionality $\nu^*_\mathrm{crit}$"
    assert r"deviation $A$ (T m$^{1/2}$)" in titles and r"$\mathrm{d}r/\mathrm{d}A_\vartheta$ (m/Wb)" in titles
    # One surface: every panel is flat, and spans 5 % around its value.
    low, high = panels[titles.index(r"$\mathrm{d}r/\mathrm{d}A_\vartheta$ (m/Wb)")].get_ylim()
    assert sorted((low, high)) == pytest.approx(sorted((0.95 * frame["dr_datheta"][0], 1.05 * frame["dr_datheta"][0])))


@pytest.mark.parametrize("scale", ["linear", "symlog"])
def test_profile_draws_the_error_bars_and_a_symmetric_log_scale(scale):
    profile_plot = pytest.importorskip("mivo.profile_plot")
    pandas = pytest.importorskip("pandas")
    s = [0.25, 0.5, 0.75]
    # Two files whose values differ by four orders of magnitude.
    rows = [{"file": name, "s": value, "trusted": True,
             **{attribute: size * (1 + value) for attribute, *_ in mivo.QUANTITIES},
             **{f"{attribute}_error": 0.1 * abs(size) for attribute, *_ in mivo.QUANTITIES}}
            for name, size in (("a.nc", 1.0), ("b.nc", -1e-4)) for value in s]
    panels = [ax for ax in profile_plot.plot_profile(pandas.DataFrame(rows), scale=scale).axes if ax.get_visible()]
    assert len(panels) == len(mivo.QUANTITIES)
    for ax in panels:
        assert ax.get_yscale() == scale
        bars = [container for container in ax.containers if type(container).__name__ == "ErrorbarContainer"]
        assert len(bars) == 2  # one per file
    with pytest.raises(ValueError, match="scale is one of linear, symlog"):
        profile_plot.plot_profile(pandas.DataFrame(rows), scale="log")
