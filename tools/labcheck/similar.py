"""Which submissions of a batch are the same work: each file is normalised (comments and layout
left out, the names it makes up itself named by how they are used, its statements taken as a
multiset, so that the order of independent lines does not count), less what the handout already
holds, and compared with the batch's others and with the answers a student can read (the
project's own switch, which the lesson walks through). A flag for the teacher to look at; the
grade is theirs to decide."""

import collections
import os
import re

CPP_KEYWORDS = set("""alignas alignof auto bool break case catch char char16_t char32_t char8_t
class const constexpr consteval constinit const_cast continue decltype default delete do double
dynamic_cast else enum explicit extern false final float for friend goto if inline int long
mutable namespace new noexcept nullptr operator override private protected public register
reinterpret_cast return short signed sizeof static static_assert static_cast struct switch
template this thread_local throw true try typedef typeid typename union unsigned using virtual
void volatile while include define ifdef ifndef endif pragma once std size_t""".split())

_CPP_TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|'
                        r'[A-Za-z_]\w*|\d[\w.]*|::|->|\+\+|--|<<|>>|&&|\|\||[<>=!+\-*/&|^]=|\S',
                        re.S)
_ASM_COMMENT = re.compile(r"/\*.*?\*/|//[^\n]*|(?<=\s)#\s[^\n]*", re.S)
_ASM_TOKEN = re.compile(r"%?[A-Za-z_.$][\w.$]*|\d+[fb]\b|0x[0-9a-fA-F]+|\d+|\S")
_NAME = re.compile(r"^[A-Za-z_.$][\w.$]*$")


def _cpp_statements(text):
    """The statements of a C++ file, each a list of tokens: split at ; { and }, a preprocessor
    line one statement of its own."""
    statements, current = [], []
    for line in re.sub(r"/\*.*?\*/", " ", text, flags=re.S).splitlines():
        if line.strip().startswith("#"):
            tokens = [t for t in _CPP_TOKEN.findall(line) if not t.startswith(("//", "/*"))]
            statements.append(tokens)
            continue
        for token in _CPP_TOKEN.findall(line):
            if token.startswith(("//", "/*")):
                continue
            current.append(token)
            if token in (";", "{", "}"):
                statements.append(current)
                current = []
    if current:
        statements.append(current)
    return statements


def _asm_statements(text):
    """The statements of an assembler file: one per line or per ;, a label one of its own,
    numeric labels all alike."""
    statements, labels = [], []
    for line in _ASM_COMMENT.sub(" ", text).splitlines():
        for part in line.split(";") if not line.strip().startswith("#") else [line]:
            tokens = [t.lower() if not _NAME.match(t) else t for t in _ASM_TOKEN.findall(part)]
            while len(tokens) >= 2 and tokens[1] == ":" and re.match(r"^[\w.$]+$", tokens[0]):
                labels += ["1" if tokens[0].isdigit() else tokens[0], ":"]
                tokens = tokens[2:]
            tokens = ["1f" if re.match(r"^\d+[fb]$", t) else t for t in tokens]
            if tokens:
                # A label goes with the statement it names, so that where it stands counts.
                statements.append(labels + tokens)
                labels = []
    if labels:
        statements.append(labels)
    return statements


def _made_up(statements, assembler, known):
    """The names a file makes up itself: an assembler file's labels that are not global, a C++
    file's identifiers that neither the language nor the lab's own files give."""
    if assembler:
        labels = set()
        for statement in statements:
            at = 0
            while at + 1 < len(statement) and statement[at + 1] == ":":
                labels.add(statement[at])
                at += 2
        exported = {t for s in statements if s and s[0] in (".globl", ".global")
                    for t in s[1:]}
        return {name for name in labels - exported if not name.isdigit()}
    names = set()
    for statement in statements:
        for i, token in enumerate(statement):
            if (re.match(r"^[A-Za-z_]\w*$", token) and token not in CPP_KEYWORDS
                    and token not in known and not (i >= 2 and statement[i - 1] == "::"
                                                    and statement[i - 2] == "std")):
                names.add(token)
    return names


def _canonical(statements, names):
    """Each statement as text, every made-up name replaced by a mark of how it is used (refined
    three times from the statements it occurs in), so that renaming a name, or the order the
    names first appear in, changes nothing."""
    colour = {name: 0 for name in names}
    where = collections.defaultdict(list)
    for statement in statements:
        for name in set(statement) & names:
            where[name].append(statement)
    for _ in range(3):
        keys = {}
        for name in names:
            keys[name] = tuple(sorted(
                " ".join("@" if t == name else "$%d" % colour[t] if t in names else t
                         for t in statement) for statement in where[name]))
        ranks = {key: rank for rank, key in enumerate(sorted(set(keys.values())))}
        colour = {name: ranks[keys[name]] for name in names}
    return [" ".join("$%d" % colour[t] if t in names else t for t in statement)
            for statement in statements]


class Normalised:
    """A file as the comparison sees it: the multiset of its canonical statements."""

    def __init__(self, path, known=frozenset()):
        with open(path, errors="replace") as f:
            text = f.read()
        assembler = path.lower().endswith((".s", ".asm"))
        statements = _asm_statements(text) if assembler else _cpp_statements(text)
        names = _made_up(statements, assembler, known)
        self.statements = collections.Counter(_canonical(statements, names))


def known_names(paths):
    """The identifiers the lab's own files use: they stay as they are in every submission."""
    names = set()
    for path in paths:
        if os.path.isfile(path):
            with open(path, errors="replace") as f:
                names.update(re.findall(r"[A-Za-z_]\w*", f.read()))
    return frozenset(names)


def flags(submissions, handout, readable, known=frozenset()):
    """submissions: {student: file}; handout: the lab's handout; readable: {words: file}, the
    answers a student can read. Returns {student: [what their work is the same as]}."""
    given = Normalised(handout, known).statements

    def remainder(path):
        return frozenset((Normalised(path, known).statements - given).items())
    keys = {}
    for student, path in submissions.items():
        try:
            keys[student] = remainder(path)
        except OSError:
            continue
    answers = {}
    for words, path in readable.items():
        if os.path.isfile(path):
            answers.setdefault(remainder(path), []).append(words)
    groups = collections.defaultdict(list)
    for student, key in keys.items():
        if key:  # the handout as it is, or with only comments added, is no one's work
            groups[key].append(student)
    found = {}
    for student, key in keys.items():
        said = ["the same as %s" % words for words in answers.get(key, []) if key]
        others = [s for s in groups.get(key, []) if s != student]
        if others:
            said.append("the same as the submission of %s" % ", ".join(others))
        if said:
            found[student] = said
    return found
