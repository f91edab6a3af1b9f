#!/usr/bin/env python3
"""Checks the libraries' unity batches for file-scope names that clash.

A batch (cmake/KxSubsystem.cmake) compiles up to eight sources as one unit,
so a function, variable or type at file scope of one source (anonymous
namespace, static) is visible to the sources after it. A clash of two
definitions fails to compile, but an overload does not: a call in one source
can silently pick the other source's function. Likewise a macro left
defined, or a using-directive, changes what the later sources mean.

For every batch of a configured build tree (default: build) this compiles
each source on its own, and the batch, at -O0 with the batch's own command,
and reports: an internal name (anonymous namespace, static) that two sources
of the batch define; a difference between what the batch calls and defines
and what its sources do on their own (a call that another source's overload,
macro or using-directive captures); a macro left defined that a later source
of the batch names. File-scope using-directives that reach later sources are
printed as notes (their effect on calls is in the comparison). A source that
clashes goes on its library's ALONE list, or its internal name is renamed.
Exits 1 if there is a clash.

  scripts/unity_check.py [build-dir] [-j N] [--only <library-folder-regex>]
"""
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

UNITY_RE = re.compile(r'/CMakeFiles/([^/]+)\.dir/Unity/unity_[^/]+_(c|cxx)\.(c|cxx)$')
INCLUDE_RE = re.compile(r'^#include "([^"]+)"', re.M)
DEFINE_RE = re.compile(r'^\s*#\s*define\s+([A-Za-z_]\w*)', re.M)
UNDEF_RE = re.compile(r'^\s*#\s*undef\s+([A-Za-z_]\w*)', re.M)
USING_RE = re.compile(r'^using\s+namespace\s+([\w:]+)\s*;', re.M)


def symbols(cmd, src, directory, tmp):
    """Every symbol of the source compiled on its own at -O0 (where each
    function a unit calls or defines is a symbol): {(kind, demangled)}."""
    args = shlex.split(cmd)
    out = os.path.join(tmp, re.sub(r'\W', '_', src) + '.o')
    new = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ('-o', '-MF', '-MT', '-MQ'):
            skip = True
            continue
        if a in ('-MD', '-MMD', '-c') or a.endswith(('_cxx.cxx', '_c.c')):
            continue
        if re.match(r'-O[0-3gsz]?$', a) or a.startswith('-g'):
            continue
        new.append(a)
    new += ['-O0', '-g0', '-c', src, '-o', out]
    r = subprocess.run(new, cwd=directory, capture_output=True, text=True)
    if r.returncode != 0:
        return None, r.stderr[-2000:]
    nm = subprocess.run(['nm', '-C', out], capture_output=True, text=True).stdout
    os.unlink(out)
    syms = set()
    for line in nm.splitlines():
        kind, sym = line[17:18], line[19:]
        # n: comdat group names; .L: assembler labels.
        if kind in 'nN' or not sym or sym.startswith('.'):
            continue
        syms.add(('U' if kind == 'U' else 'l' if kind in 'tdbr' else 'G', sym))
    return syms, None


def internal_names(syms):
    """Base names of the unit's internal (local) functions and objects."""
    names = set()
    for kind, sym in syms:
        anon = '(anonymous namespace)::' in sym
        if not (kind == 'l' or anon) or kind == 'U':
            continue
        if sym.startswith(('guard variable', 'vtable for', 'typeinfo', 'VTT for', 'construction vtable')):
            if not anon:
                continue
        if sym.startswith('_GLOBAL__') or '__static_initialization' in sym:
            continue
        # Statics inside functions (a function's own static variables and
        # lambdas) are the function's business.
        base = strip_params(sym)
        if base is None or re.match(r'(\S+ )?(std|__gnu_cxx|__pstl|__cxxabiv1)::', base):
            continue
        names.add(base)
    return names


def strip_params(sym):
    """`ns::(anonymous namespace)::f(int) const` -> `ns::f`; None for names
    local to a function."""
    sym = sym.replace('(anonymous namespace)::', '')
    depth = 0
    out = []
    i = 0
    while i < len(sym):
        c = sym[i]
        if c in '(<':
            if depth == 0 and c == '(':
                # A function-local name: f(...)::x
                close = matching(sym, i)
                if close is not None and sym[close + 1:close + 3] == '::':
                    return None
                break
            depth += 1
        elif c in ')>':
            depth -= 1
        if depth == 0 and c not in '<>':
            out.append(c)
        i += 1
    name = ''.join(out).strip()
    name = re.sub(r'\s*\[[^\]]*\]$', '', name)
    return name or None


def matching(s, i):
    depth = 0
    for j in range(i, len(s)):
        if s[j] == '(':
            depth += 1
        elif s[j] == ')':
            depth -= 1
            if depth == 0:
                return j
    return None


def defines(text, name):
    """Whether the source spells a definition of the name (a type or
    declarator before it), not only a use of a header's."""
    last = re.split(r'[\s:]', name)[-1]
    for m in re.finditer(r'([\w>&*\]]+)\s*[*&]?\s*\b' + re.escape(last) + r'\s*[(={\[;]', text):
        if m.group(1) not in ('return', 'case', 'else', 'throw', 'co_return', 'sizeof', 'new', 'delete'):
            return True
    return False


def strip_comments(text):
    text = re.sub(r'/\*.*?\*/', ' ', text, flags=re.S)
    text = re.sub(r'//[^\n]*', '', text)
    return re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)


def leaks(sources, texts):
    """Macros left defined and using-directives at file scope that a later
    source of the batch names."""
    found = []
    for i, s in enumerate(sources):
        text = texts[s]
        undef = set(UNDEF_RE.findall(text))
        macros = [m for m in DEFINE_RE.findall(text) if m not in undef]
        usings = [u for u in USING_RE.findall(text) if 'literals' not in u]
        for later in sources[i + 1:]:
            lt = texts[later]
            for m in macros:
                if re.search(r'\b' + re.escape(m) + r'\b', lt):
                    found.append(f'macro {m} of {s} reaches {later}')
        # A later source that names the namespace itself sees nothing new.
        for u in usings:
            reached = [x for x in sources[i + 1:] if u not in USING_RE.findall(texts[x])]
            if reached:
                found.append(f'using namespace {u} at file scope in {s} reaches '
                             + ', '.join(os.path.basename(x) for x in reached))
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('build', nargs='?', default='build')
    ap.add_argument('-j', type=int, default=4)
    ap.add_argument('--only', default='', help='regex on the unity file path')
    a = ap.parse_args()
    db = json.load(open(os.path.join(a.build, 'compile_commands.json')))
    batches = []
    for e in db:
        f = e['file']
        if not UNITY_RE.search(f) or not re.search(a.only, f):
            continue
        try:
            srcs = INCLUDE_RE.findall(open(f).read())
        except OSError:
            continue
        if len(srcs) > 1:
            batches.append((f, e['command'] if 'command' in e else shlex.join(e['arguments']), e['directory'], srcs))
    problems = []
    notes = []
    with tempfile.TemporaryDirectory() as tmp, concurrent.futures.ThreadPoolExecutor(a.j) as pool:
        jobs = {}
        for unity, cmd, d, srcs in batches:
            jobs[(unity, unity)] = pool.submit(symbols, cmd, unity, d, tmp)
            for s in srcs:
                jobs[(unity, s)] = pool.submit(symbols, cmd, s, d, tmp)
        texts = {}
        for unity, cmd, d, srcs in batches:
            for s in srcs:
                if s not in texts:
                    texts[s] = strip_comments(open(s, encoding='utf-8', errors='replace').read())
        for unity, cmd, d, srcs in batches:
            name = os.path.relpath(unity, a.build)
            seen = {}
            union = set()
            for s in srcs:
                syms, err = jobs[(unity, s)].result()
                if syms is None:
                    problems.append(f'{name}: {s} does not compile on its own:\n{err}')
                    continue
                union |= syms
                # Names from a shared header (its internal constants, the
                # standard library's) come with the header's guard; only
                # names the source itself defines can clash.
                for n in internal_names(syms):
                    if not defines(texts[s], n):
                        continue
                    if n in seen and seen[n] != s:
                        problems.append(f'{name}: {n} in both {seen[n]} and {s}')
                    seen.setdefault(n, s)
            for p in leaks(srcs, texts):
                (notes if p.startswith('using') else problems).append(f'{name}: {p}')
            # What the batch calls and defines must be what its sources do on
            # their own: a call that an overload, a macro or a using-directive
            # of another source captures shows up as a difference.
            whole, err = jobs[(unity, unity)].result()
            if whole is None:
                problems.append(f'{name} does not compile:\n{err}')
                continue
            strip = lambda ss: {(k, x) for k, x in ss if not x.startswith(('_GLOBAL__', '__static_initialization'))
                                and not re.match(r'(C|CSWTCH)\.[\d.]+$|.*\._anon_\d+', x)
                                and not (k == 'U' and re.match(r'_GLOBAL_OFFSET_TABLE_|__cxa_', x))}
            for k, x in sorted(strip(whole) ^ strip(union)):
                side = 'only batched' if (k, x) in whole else 'only file by file'
                if k == 'U' and ('G', x) in (whole if side == 'only file by file' else union):
                    continue  # defined by a neighbour of the batch
                problems.append(f'{name}: {side}: {k} {x}')
    for p in notes:
        print('note:', p)
    for p in problems:
        print(p)
    print(f'{len(batches)} batches checked, {len(problems)} clashes', file=sys.stderr)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
