"""The parser of the command line as the command-line reference shows it.

sphinx-argparse reads the help texts as reStructuredText, where the plain
text of `mivo --help` has markup: |B| is a substitution and examples/*.json
starts an emphasis. This gives the command's own parser with those
characters escaped; the texts read as `mivo --help` prints them.
"""

import argparse

from mivo.cli import parser as command_parser

_ESCAPED = str.maketrans({"|": r"\|", "*": r"\*"})


def _escape(text):
    """The text as --help prints it (argparse's %% is one %), with the
    characters that reStructuredText reads as markup escaped."""
    return text.replace("%%", "%").translate(_ESCAPED) if isinstance(text, str) else text


def _escape_parser(parser):
    parser.description = _escape(parser.description)
    parser.epilog = _escape(parser.epilog)
    for action in parser._actions:
        action.help = _escape(action.help)
        if isinstance(action, argparse._SubParsersAction):
            for choice in action._choices_actions:
                choice.help = _escape(choice.help)
            for subparser in action.choices.values():
                _escape_parser(subparser)


def parser():
    """`mivo.cli.parser()`, its help texts escaped for reStructuredText."""
    main_parser = command_parser()
    _escape_parser(main_parser)
    return main_parser
