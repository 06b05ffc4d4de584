#!/usr/bin/env python3
"""The library's layers only look down, at link time.

check: CheckLayerLinks.py --nm NM --layers LAYER,LAYER,... OBJECT...
       (an argument that is a CMake list, separated by ";", gives several)
self-test: CheckLayerLinks.py --nm NM --layers LAYER,... --plant PLANTING
           --work SCRATCH --compiler CXX

LAYERS is the order of securemsg/CMakeLists.txt (securemsg_layers), lowest
first, joined with commas; the last one is the top layer, the plain C
functions. The objects are those of the target securemsg_objects; the layer
of an object is the folder of its source, the first folder under the
target's object folder (<target>.dir/<layer>/...). nm lists what each object
defines and what it refers to. The check reports
 - a reference of an object to a symbol that no object of its own layer or
   of a lower one defines, but an object of a higher layer does: a call (or
   a use of an object, a vtable, ...) that reaches up. A definition counts
   whatever its binding: inline functions, templates and vtables are emitted,
   weakly, in every object that uses them, and such a copy in the referring
   layer or below is fine. What no object defines (the C and C++ runtime,
   mbed TLS) is no layer's. In an object that carries the
   UndefinedBehaviorSanitizer's vptr check, a reference to a class's typeinfo
   is the sanitizer's, not the code's: the check refers to the typeinfo of
   every class that the object calls through, which stands where the class's
   first out-of-line virtual function is defined (the abstract instance
   creator's is in factory/, with the default creations). The same objects
   built without the sanitizer are checked in full;
 - a function with C linkage (a plain function of securemsg.h, whose
   declaration gives it that linkage even where its definition does not say
   extern "C") defined below the top layer;
 - an object with C linkage (a table of securemsg.h such as
   MacRomanToUnicode, which host programs read) defined below the top layer:
   what a host program links to by its C name is the top layer's, whatever
   it is. The sanitizers' own objects (their names begin with "__" or hold a
   dot) are no layer's.
Symbols are named demangled. Includes, concrete creators and extern "C"
written in the sources are CheckLayerOrder.cmake's part.

With --plant, the script checks itself: it compiles a few tiny sources in
SCRATCH into objects laid out as the build lays out the library's, plants one
fault among code that every layer shares (inline functions, a template, a
vtable, a weak copy in a higher layer), and passes only when the check
reports exactly that fault; the planting "none" must give no finding.

Ends with 77 (skipped, with the reason) when nm cannot be run.
"""

import argparse
import os
import shutil
import subprocess
import sys

SKIPPED = 77

# nm's types of a symbol that the object defines, for a symbol the linker
# can bind another object's reference to (local symbols, in lower case, are
# the object's own). "V" and "W" are weak definitions.
DEFINED = set("ABCDGIRSTVWiu")
# A reference: undefined, or undefined weak ("v", "w").
REFERENCED = set("Uvw")
# A function's code.
CODE = set("TWi")
# An object's data: initialized, read-only, zero-filled, small or common,
# and weak objects.
DATA = set("BCDGRSV")
# What an object that carries the sanitizer's vptr check refers to, and the
# prefix of a typeinfo's mangled name.
VPTR_CHECK = "__ubsan_handle_dynamic_type_cache_miss"
TYPEINFO = "_ZTI"


def fail(text):
    print(text, file=sys.stderr)
    sys.exit(1)


def skip(reason):
    print(f"skipped: {reason}")
    sys.exit(SKIPPED)


def nm_tool(name):
    path = shutil.which(name)
    if path is None:
        skip(f"nm ({name}) is not installed (Debian: apt-get install binutils)")
    return path


def layer_of(path):
    """The folder of the object's source: the one after <target>.dir."""
    parts = os.path.normpath(path).split(os.sep)
    for at, part in enumerate(parts[:-2]):
        if part.endswith(".dir"):
            return parts[at + 1]
    fail(f"cannot tell the layer of {path}: it lies in no <target>.dir folder")


def symbol_lines(nm, objects, demangle):
    """nm -P -A over the objects: per object, the part of each line after
    its "object: " prefix, in nm's order."""
    command = [nm, "-P", "-A"] + (["-C"] if demangle else []) + objects
    run = subprocess.run(command, capture_output=True, text=True, check=False)
    if run.returncode != 0:
        fail(f"{' '.join(command)} failed:\n{run.stderr}")
    lines = {path: [] for path in objects}
    for line in run.stdout.splitlines():
        for path in objects:
            if line.startswith(path + ": "):
                lines[path].append(line[len(path) + 2:])
                break
        else:
            fail(f"nm gave a line of no object asked for: {line}")
    return lines


def symbols(nm, objects):
    """Per object, (name, demangled name, type) of each symbol."""
    raw = symbol_lines(nm, objects, False)
    readable = symbol_lines(nm, objects, True)
    found = {}
    for path in objects:
        if len(raw[path]) != len(readable[path]):
            fail(f"nm listed {path} differently with and without demangling")
        listed = []
        for line, shown in zip(raw[path], readable[path]):
            # "name type [value [size]]": a mangled name holds no blank. The
            # demangled line ends the same way.
            name, _, rest = line.partition(" ")
            kind = rest[:1]
            tail = line[len(name):]
            demangled = shown[:len(shown) - len(tail)] if shown.endswith(tail) else name
            listed.append((name, demangled, kind))
        found[path] = listed
    return found


def check(nm, layers, objects, shown=None):
    """The findings, one line each. shown maps an object to the name that
    the findings give it (by default its path)."""
    shown = shown or {}
    level = {layer: at for at, layer in enumerate(layers)}
    top = layers[-1]
    findings = []
    object_layer = {}
    for path in objects:
        layer = layer_of(path)
        if layer not in level:
            findings.append(f"{shown.get(path, path)} belongs to no layer ({layer}/ is not in the layer list)")
        object_layer[path] = layer
    if findings:
        return findings
    listed = symbols(nm, objects)

    # The lowest layer that defines each symbol, and its defining objects.
    lowest = {}
    definers = {}
    readable = {}
    for path in objects:
        for name, demangled, kind in listed[path]:
            readable[name] = demangled
            if kind in DEFINED:
                at = level[object_layer[path]]
                lowest[name] = min(lowest.get(name, at), at)
                definers.setdefault(name, []).append(path)

    for path in objects:
        layer = object_layer[path]
        at = level[layer]
        reported = set()
        vptr_checked = any(kind in REFERENCED and name.startswith(VPTR_CHECK) for name, _, kind in listed[path])
        for name, demangled, kind in listed[path]:
            if vptr_checked and name.startswith(TYPEINFO):
                continue
            if kind in REFERENCED and name in lowest and lowest[name] > at and name not in reported:
                reported.add(name)
                higher = layers[lowest[name]]
                where = ", ".join(shown.get(p, p) for p in definers[name] if object_layer[p] == higher)
                findings.append(f"{shown.get(path, path)} of layer {layer}/ refers to {demangled}, "
                                f"defined only in the higher layer {higher}/ ({where})")
            # A mangled C++ name begins with _Z; a function without one has
            # C linkage. Compiler-made names (with a dot) are no functions.
            if (kind in CODE and not name.startswith("_Z") and "." not in name and layer != top
                    and name not in reported):
                reported.add(name)
                findings.append(f"{shown.get(path, path)} of layer {layer}/ defines {demangled} with C linkage "
                                f"(a plain function) below the top layer {top}/")
            # The same for an object; the sanitizers name theirs with a
            # leading "__" (reserved to the implementation) or a dot.
            if (kind in DATA and not name.startswith(("_Z", "__")) and "." not in name and layer != top
                    and name not in reported):
                reported.add(name)
                findings.append(f"{shown.get(path, path)} of layer {layer}/ defines {demangled} with C linkage "
                                f"(an object of the plain interface) below the top layer {top}/")
    return findings


# The self-test. Every planting compiles the shared sources below and its own
# one; the names are those of the scratch layout.
SHARED_HEADER = """\
#pragma once
// Code that every layer uses: each object that uses it gets a weak copy.
template <typename T> T twice(T value) { return value + value; }
inline int counted() { static int count = 0; return ++count; }
struct Shape {
    virtual ~Shape() {}
    virtual int sides() const { return 0; }
};
struct Square : Shape {
    int sides() const override { return 4 + counted(); }
};
"""
SHARED_SOURCES = {
    "core/Low.cpp": """\
#include "../Shared.h"
#include <cstring>
namespace tables { extern const long kLetters[3]; extern long used; }
const long tables::kLetters[3] = {1, 2, 3};
long tables::used = 0;
static long counter = 0;
int lowWork(const char* text) {
    Square square;
    const Shape& shape = square;
    ++counter;
    return twice(static_cast<int>(std::strlen(text))) + shape.sides() + tables::kLetters[++tables::used % 3];
}
""",
    "keys/Middle.cpp": """\
#include "../Shared.h"
int lowWork(const char* text);
int middleWork() { return lowWork("middle") + twice(2) + counted(); }
""",
    "plain/Top.cpp": """\
#include "../Shared.h"
int middleWork();
extern "C" int plainCall(int value);
int plainCall(int value) { return middleWork() + twice(value); }
namespace top { long deep(const char* name, int count) { return name[0] + count; } }
extern "C" long plainLater() { return top::deep("x", 1); }
extern "C" { extern const long PlainTable[2]; }
const long PlainTable[2] = {5, 6};
extern "C" long plainCount = 0;
""",
}
PLANTINGS = {
    "none": ({}, []),
    # A lower layer calling a function of the top layer, and a C++
    # function of a higher layer (named demangled).
    "upward-call": ({
        "core/Reaching.cpp": """\
namespace top { long deep(const char* name, int count); }
extern "C" int plainCall(int value);
long reaching() { return top::deep("y", 2) + plainCall(3); }
""",
    }, [
        "core/Reaching.cpp.o of layer core/ refers to plainCall, defined only in the higher layer plain/ (plain/Top.cpp.o)",
        "core/Reaching.cpp.o of layer core/ refers to top::deep(char const*, int), "
        "defined only in the higher layer plain/ (plain/Top.cpp.o)",
    ]),
    # A plain function defined below the top, extern "C" only by its
    # declaration (as securemsg.h declares them).
    "plain-function-below": ({
        "keys/PlainBelow.cpp": """\
extern "C" {
long Zor2Planted(const char* text);
}
long Zor2Planted(const char* text) { return text != nullptr; }
""",
    }, [
        "keys/PlainBelow.cpp.o of layer keys/ defines Zor2Planted with C linkage (a plain function) below the top layer plain/",
    ]),
    # A table of the plain interface defined below the top, extern "C" only
    # by its declaration (as securemsg.h declares MacRomanToUnicode), beside
    # a variable that says so itself.
    "plain-table-below": ({
        "charset/TableBelow.cpp": """\
extern "C" {
extern const long PlantedTable[4];
}
const long PlantedTable[4] = {1, 2, 3, 4};
extern "C" long plantedCount = 0;
""",
    }, [
        "charset/TableBelow.cpp.o of layer charset/ defines PlantedTable with C linkage "
        "(an object of the plain interface) below the top layer plain/",
        "charset/TableBelow.cpp.o of layer charset/ defines plantedCount with C linkage "
        "(an object of the plain interface) below the top layer plain/",
    ]),
    # A class whose members and vtable only a higher layer defines: the
    # lower layer makes, uses and destroys one.
    "upward-class": ({
        "keys/Base.cpp": """\
struct Widget { virtual ~Widget(); virtual int size() const; };
int made() { Widget widget; return widget.size(); }
""",
        "plain/Widget.cpp": """\
struct Widget { virtual ~Widget(); virtual int size() const; };
Widget::~Widget() {}
int Widget::size() const { return 7; }
Widget* make() { return new Widget; }
""",
    }, [
        "keys/Base.cpp.o of layer keys/ refers to vtable for Widget, defined only in the higher layer plain/ "
        "(plain/Widget.cpp.o)",
        "keys/Base.cpp.o of layer keys/ refers to Widget::size() const, defined only in the higher layer plain/ "
        "(plain/Widget.cpp.o)",
        "keys/Base.cpp.o of layer keys/ refers to Widget::~Widget(), defined only in the higher layer plain/ "
        "(plain/Widget.cpp.o)",
    ]),
    # An object with the sanitizer's vptr check calls through a class whose
    # vtable and typeinfo a higher layer holds: the typeinfo it refers to is
    # the sanitizer's; the call up beside it is the code's.
    "vptr-check": ({
        "keys/Checked.cpp": ("""\
struct Maker { virtual ~Maker(); virtual int make(); };
int useMaker(Maker& maker) { return maker.make(); }
int reachUp();
int checked(Maker& maker) { return useMaker(maker) + reachUp(); }
""", ["-fsanitize=vptr"]),
        "plain/Maker.cpp": """\
struct Maker { virtual ~Maker(); virtual int make(); };
Maker::~Maker() {}
int Maker::make() { return 5; }
int reachUp() { Maker maker; return maker.make(); }
""",
    }, [
        "keys/Checked.cpp.o of layer keys/ refers to reachUp(), defined only in the higher layer plain/ "
        "(plain/Maker.cpp.o)",
    ]),
}


def self_test(nm, layers, planting, work, compiler):
    """Sources are texts, or (text, compiler options) pairs."""
    if planting not in PLANTINGS:
        fail(f"CheckLayerLinks: unknown planting {planting}")
    if not compiler:
        fail("CheckLayerLinks: --plant needs --compiler")
    extra, expected = PLANTINGS[planting]
    shutil.rmtree(work, ignore_errors=True)
    objects_dir = os.path.join(work, "objects.dir")
    sources = dict(SHARED_SOURCES, **extra)
    os.makedirs(work)
    with open(os.path.join(work, "Shared.h"), "w", encoding="utf-8") as header:
        header.write(SHARED_HEADER)
    objects, shown = [], {}
    for name, text in sorted(sources.items()):
        text, flags = (text, []) if isinstance(text, str) else text
        source = os.path.join(work, name)
        os.makedirs(os.path.dirname(source), exist_ok=True)
        with open(source, "w", encoding="utf-8") as out:
            out.write(text)
        target = os.path.join(objects_dir, name + ".o")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        built = subprocess.run([compiler, "-std=c++20", "-O1", "-fPIC", "-fvisibility=hidden",
                                "-fvisibility-inlines-hidden"] + flags + ["-c", source, "-o", target],
                               capture_output=True, text=True, check=False)
        if built.returncode != 0:
            fail(f"cannot compile the planted {name}:\n{built.stderr}")
        objects.append(target)
        shown[target] = name + ".o"
    findings = check(nm, layers, objects, shown)
    shutil.rmtree(work, ignore_errors=True)
    if sorted(findings) != sorted(expected):
        fail(f"The planted {planting} was not reported alone. Expected:\n  " + "\n  ".join(expected) +
             "\nReported:\n  " + "\n  ".join(findings))
    print(f"Planted {planting} reported as expected ({len(expected)} finding(s))")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--nm", required=True)
    parser.add_argument("--layers", required=True)
    parser.add_argument("--plant")
    parser.add_argument("--work")
    parser.add_argument("--compiler")
    parser.add_argument("objects", nargs="*")
    arguments = parser.parse_args()
    nm = nm_tool(arguments.nm)
    layers = [layer for layer in arguments.layers.split(",") if layer]
    if not layers:
        fail("CheckLayerLinks: no layers")
    if arguments.plant:
        if not arguments.work:
            fail("CheckLayerLinks: --plant needs --work")
        self_test(nm, layers, arguments.plant, arguments.work, arguments.compiler)
        return
    objects = [path for argument in arguments.objects for path in argument.split(";") if path]
    if not objects:
        fail("CheckLayerLinks: no object files")
    missing = [path for path in objects if not os.path.isfile(path)]
    if missing:
        fail("CheckLayerLinks: missing object files (build the library first):\n  " + "\n  ".join(missing))
    findings = check(nm, layers, objects)
    if findings:
        fail("Layer order broken at link time:\n  " + "\n  ".join(findings))
    print(f"Layer order kept at link time by {len(objects)} objects")


if __name__ == "__main__":
    main()
