#!/usr/bin/python3
"""tools/style-check on a small tree of its own: each fault of the table, alone in an otherwise
clean tree, is found and named; the clean tree passes; a generated file is left alone.
Prints its last line only when every case ran."""

import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                     "style-check")

CLEAN = {
    "a.cpp": "int main() { return 0; }\n",
    "b.py": "#!/usr/bin/python3\nprint(1)\n",
    "c.sh": "#!/usr/bin/env bash\necho hi\n",
    "CMakeLists.txt": "cmake_minimum_required(VERSION 3.25)\nproject(x LANGUAGES CXX)\n",
    "d.js": "\"use strict\";\nconst a = 1;\nconsole.log(a);\n",
    "e.json": "{\"a\": 1, \"b\": [1, 2]}\n",
    "f.html": "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
              "<title>t</title>\n</head>\n<body>\n<p>t</p>\n</body>\n</html>\n",
    "g.S": "\t.text\n",
    "h.md": "# t\n\n```\n" + "x" * 120 + "   \n```\n\n| " + "y" * 120 + " |\n",
}

# (what the tree gets, words the check must say)
FAULTS = [
    ({"g.S": "\t.text  \n"}, "g.S:1: a space at the line's end"),
    ({"i.css": "p { color: red; }" + " " * 90 + "/* x */\n"}, "i.css:1: 114 columns, over 100"),
    ({"h.md": "# t\n\n" + "z" * 101 + "\n"}, "h.md:3: 101 columns, over 100"),
    ({"c.sh": "#!/usr/bin/env bash\necho $1\n"}, "SC2086"),
    ({"b.py": "#!/usr/bin/python3\nimport os\n"}, "'os' imported but unused"),
    ({"b.py": "#!/usr/bin/python3\nx = (1,\n  2)\n"}, "E128"),
    ({"a.cpp": "int main(){return 0;}\n"}, "a.cpp"),
    ({"CMakeLists.txt": "cmake_minimum_required(VERSION 3.25)\nproject(x LANGUAGES CXX)\n"
      "set(environment 1)\n"}, "W0105"),
    ({"d.js": "\"use strict\";\nconst a = ;\n"}, "SyntaxError"),
    ({"e.json": "{\"a\": 1, \"a\": 2}\n"}, "e.json: the key a is given twice"),
    ({"e.json": "{\"a\": 1,}\n"}, "e.json:"),
    ({"f.html": "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<title>t</title>\n</head>\n"
      "<body>\n<p>t</div>\n</body>\n</html>\n"}, "f.html"),
    ({"j.txt": "no line end"}, "j.txt: no line end at the end of the file"),
]


def tree(files, folder):
    for name, text in files.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    subprocess.run(["git", "init", "-q", folder], check=True)
    subprocess.run(["git", "-C", folder, "add", "-A"], check=True)


def check(folder):
    done = subprocess.run([CHECK, folder], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True)
    return done.returncode, done.stdout


def main():
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        tree(CLEAN, folder)
        status, words = check(folder)
        if status != 0:
            failures.append("the clean tree fails (%d):\n%s" % (status, words))
    with tempfile.TemporaryDirectory() as folder:
        generated = dict(CLEAN, **{"k.js": "x" * 150 + " \n",
                                   ".gitattributes": "k.js generated\n"})
        tree(generated, folder)
        status, words = check(folder)
        if status != 0:
            failures.append("a generated file is checked (%d):\n%s" % (status, words))
    for change, said in FAULTS:
        with tempfile.TemporaryDirectory() as folder:
            tree(dict(CLEAN, **change), folder)
            status, words = check(folder)
            if status != 1 or said not in words:
                failures.append("%s: status %d, %r not in:\n%s" % (
                    ", ".join(change), status, said, words))
    for failure in failures:
        print("FAILED: " + failure)
    if failures:
        return 1
    print("style-check test: the clean tree, a generated file and %d faults: all as expected"
          % len(FAULTS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
