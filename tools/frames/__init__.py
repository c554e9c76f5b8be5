"""A suspended fiber's frame, for every tool that reads or draws it: the one reader of a switch's
frame table (table.py) and the one drawing of a fiber's stack (picture.py). The lesson's tools,
the lab checker and the switch viewer all import it from here."""
