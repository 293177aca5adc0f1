#!/usr/bin/env python3
"""The two tables hold the complete interface: 1,237 entry points, and 1,267
exported functions, 9 of loading and moving handles and 1,258 of the families,
these spread over the dispatch forms as below (a hand-written function counts
in the form it names).

These are the only copies of the contract's counts: everything else (the
generator, the library's reservations, the tests' look-up counts) derives them
from the tables. A change of the interface that adds or removes a row updates
the numbers here."""
import os
import sys
from collections import Counter

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "kelgen"))
from gen import read_tsv  # noqa: E402

ENTRY_ROWS = 1237
FUNCTIONS = 1267
LOADING = {"DataProcessingCore_LoadAPI", "DataProcessingCore_LoadAPIWithOptions", "DataProcessingCore_UnloadAPI",
           "DataProcessingCore_MoveLocally", "DataProcessingCore_HasBeenMovedLocally", "DataProcessing_deep_copy",
           "DataProcessing_deep_copy_on_client", "DataProcessing_duplicate_KELClientAPIobject",
           "Client_get_local_server_as_streams"}
FORMS = {"C": 301, "F": 21, "R": 86, "H1": 261, "H3": 441, "HR": 3, "O": 21, "M": 123}

HERE = "tests/scripts/check_interface.py"
entries_path, exports_path = sys.argv[1], sys.argv[2]

names, forms = [], Counter()
for _, row in read_tsv(exports_path):
    names.append(row["name"])
    if row["name"] not in LOADING:
        form, _, counted = row["form"].partition("/")
        forms[counted or form] += 1
entry_rows = len(read_tsv(entries_path))

errors = []
if entry_rows != ENTRY_ROWS:
    errors.append(f"data/entry_points.tsv has {entry_rows} rows, the interface {ENTRY_ROWS}: "
                  f"if the interface changed, set ENTRY_ROWS in {HERE}")
if len(names) != FUNCTIONS:
    errors.append(f"data/exports.tsv has {len(names)} functions, the interface {FUNCTIONS}: "
                  f"if the interface changed, set FUNCTIONS and the count of the function's form in FORMS in {HERE}")
if missing := LOADING - set(names):
    errors.append(f"missing: {sorted(missing)}")
for form, n in FORMS.items():
    if forms[form] != n:
        errors.append(f"form {form}: {forms[form]} functions, the interface {n}: "
                      f"if the interface changed, set FORMS[\"{form}\"] in {HERE}")
if unknown := set(forms) - set(FORMS) - {"S"}:
    errors.append(f"functions of forms {sorted(unknown)}, which the interface does not have")
# The one function that calls no implementation at all counts in no form.
if forms["S"] != 1:
    errors.append(f"{forms['S']} functions of form S counted in no dispatch form, the interface 1: "
                  f"a hand-written function names the form it counts in (S/<form> in data/exports.tsv)")
if sum(FORMS.values()) + 1 + len(LOADING) != FUNCTIONS:
    errors.append(f"FORMS, LOADING and the one uncounted function do not add up to FUNCTIONS in {HERE}")
if errors:
    print("\n".join(errors))
    sys.exit(1)
print(f"{entry_rows} entry rows, {len(names)} functions: {dict(sorted(forms.items()))}")
