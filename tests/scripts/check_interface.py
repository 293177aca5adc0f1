#!/usr/bin/env python3
"""The exports table is the complete interface: 1,267 functions, 9 of loading
and moving handles and 1,258 of the families, these spread over the dispatch
forms as below (a hand-written function counts in the form it names)."""
import os
import sys
from collections import Counter

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "kelgen"))
from gen import read_tsv  # noqa: E402

LOADING = {"DataProcessingCore_LoadAPI", "DataProcessingCore_LoadAPIWithOptions", "DataProcessingCore_UnloadAPI",
           "DataProcessingCore_MoveLocally", "DataProcessingCore_HasBeenMovedLocally", "DataProcessing_deep_copy",
           "DataProcessing_deep_copy_on_client", "DataProcessing_duplicate_KELClientAPIobject",
           "Client_get_local_server_as_streams"}
FORMS = {"C": 301, "F": 21, "R": 86, "H1": 261, "H3": 441, "HR": 3, "O": 21, "M": 123}

names, forms = [], Counter()
for _, row in read_tsv(sys.argv[1]):
    names.append(row["name"])
    if row["name"] not in LOADING:
        form, _, counted = row["form"].partition("/")
        forms[counted or form] += 1

errors = []
if len(names) != 1267:
    errors.append(f"{len(names)} functions, expected 1267")
if missing := LOADING - set(names):
    errors.append(f"missing: {sorted(missing)}")
if len(names) - len(LOADING) != 1258:
    errors.append(f"{len(names) - len(LOADING)} family functions, expected 1258")
for form, n in FORMS.items():
    if forms[form] != n:
        errors.append(f"form {form}: {forms[form]} functions, expected {n}")
# The one function that calls no implementation at all counts in no form.
if sum(forms.values()) - forms["S"] != sum(FORMS.values()) or forms["S"] != 1:
    errors.append(f"forms: {dict(forms)}")
if errors:
    print("\n".join(errors))
    sys.exit(1)
print(f"{len(names)} functions: {dict(sorted(forms.items()))}")
