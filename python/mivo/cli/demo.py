"""The command `mivo demo`: every coefficient of the bundled examples."""

import pathlib

from ..examples import EXAMPLES, example, examples
from .coefficients import run_coefficients
from .options import DEFAULT_LINES, add_verbose_option


DEMO_SURFACE = example("qi_surface.json")


DEMO_EQUILIBRIUM = example("wout_li383_1.4m.nc")


def _list_examples():
    for name, path in examples().items():
        print(f"{name:22s} {EXAMPLES[name]}\n{'':22s} {path}")


def _demo_cases(args):
    """(heading, file, picture) of each case of the demo; the pictures of
    the cases after the first are named after --plot with a suffix."""
    plot = pathlib.Path(args.plot) if args.plot else None
    cases = [(f"the bundled model surface {DEMO_SURFACE.name}", DEMO_SURFACE, plot)]
    if not args.model_only:
        picture = plot.with_name(f"{plot.stem}-li383{plot.suffix}") if plot else None
        cases.append((f"the NCSX li383 equilibrium {DEMO_EQUILIBRIUM.name} at s = 0.5, in Boozer coordinates",
                      DEMO_EQUILIBRIUM, picture))
    return cases


def run_demo(args):
    if args.list:
        _list_examples()
        return 0
    for number, (heading, path, picture) in enumerate(_demo_cases(args)):
        print(f"{chr(10) if number else ''}mivo demo: {heading}")
        args.file, args.plot = path, picture
        run_coefficients(args)
        if picture:
            print(f"mivo demo: |B| on the surface with the field lines drawn into {picture}")
    return 0


def add_demo_command(commands):
    parser = commands.add_parser(
        "demo", help="every coefficient of the bundled quasi-isodynamic model surface",
        description="Every coefficient of the bundled quasi-isodynamic model surface (five field periods, "
                    "a 10% mirror well and small helical modes that break omnigenity), then of the surface "
                    "s = 0.5 of the bundled NCSX li383 VMEC equilibrium, transformed to Boozer coordinates.")
    parser.add_argument("--plot", metavar="PNG", help="also draw |B| on each surface with the field lines: the "
                        "model surface into PNG, li383 into PNG with -li383 added to its name")
    parser.add_argument("--model-only", action="store_true", help="only the model surface")
    parser.add_argument("--list", action="store_true", help="list the bundled example files and where they are "
                        "(any command takes their names as FILE)")
    add_verbose_option(parser)
    parser.set_defaults(run=run_demo, s=0.5, helicity=None, lines=DEFAULT_LINES, n_eta=100, threads=1, json=False,
                        error_bars=True)
