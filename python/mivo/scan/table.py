"""The table of a scan: one row per (file, surface), its columns and their
types, and the rows of what could not be computed."""

import dataclasses

from ..coefficients import Coefficients


RESULT_COLUMNS = tuple(field.name for field in dataclasses.fields(Coefficients))

# One row per (file, surface), in this order.
COLUMNS = ("file", "kind", "s", "iota", "iota_flock", "B_theta", "B_phi", "m_pol", "n_tor", "lines",
           *RESULT_COLUMNS, "warnings", "error", "seconds")

_INTEGER_COLUMNS = ("m_pol", "n_tor", "lines", "sign_sqrtg", "n_eta")

_FLAG_COLUMNS = ("sanity_checks_passed", "split_maxima", "reversed", "trusted")

_TEXT_COLUMNS = ("file", "kind", "warnings", "error", "frame", "reasons", "unresolved", "major_radius_source",
                 "psi_edge_source", "sign_sqrtg_source", "dr_datheta_source")

_FLOAT_COLUMNS = tuple(column for column in COLUMNS
                       if column not in (*_INTEGER_COLUMNS, *_FLAG_COLUMNS, *_TEXT_COLUMNS))


def error_text(error):
    """One line naming what went wrong: the exception's lines joined, without
    the rules of dashes that frame the library's messages."""
    text = " ".join(line.strip() for line in str(error).splitlines() if line.strip().strip("-"))
    return f"{type(error).__name__}: {text}" if text else type(error).__name__


def empty_row(path, kind, s):
    row = dict.fromkeys(COLUMNS)
    row.update(file=path, kind=kind, s=s, warnings=None, error=None, seconds=0.0)
    return row


def failed_rows(chunk, text):
    """The rows of a chunk that could not be computed, each with `text`."""
    rows = [empty_row(chunk.path, chunk.kind, s) for s in chunk.surfaces]
    for row in rows:
        row["error"] = text
    return rows


def frame_of(rows):
    import pandas as pd

    frame = pd.DataFrame.from_records(rows, columns=list(COLUMNS))
    for column in _INTEGER_COLUMNS:
        frame[column] = frame[column].astype("Int64")
    for column in _FLAG_COLUMNS:
        frame[column] = frame[column].astype("boolean")
    for column in _FLOAT_COLUMNS:
        frame[column] = frame[column].astype(float)
    return frame
