# SPDX-License-Identifier: MIT
"""Runs the commands that a document shows after a "$ " prompt, as written,
and checks that each prints the lines shown under it.

    doc_examples.py [--python PYTHON] KAVRO DOCUMENT [BUILD CMAKE]

DOCUMENT is the README (Markdown: its console blocks, the C block being
prog.c) or a configured manual page (roff: the .nf blocks of EXAMPLES).
The commands run one after another in one bash, in a scratch folder, with
KAVRO first on PATH; with a BUILD, its library is installed into the scratch
folder and found through PKG_CONFIG_PATH and LD_LIBRARY_PATH, as a system
install would find it. The README's Python section runs in a copy of the
source tree, with PYTHON first on PATH as python3; without --python it is
skipped, and says so. Each command must print exactly the lines shown
under it on standard output, nothing on standard error, and end with
status 0.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

SEP = "\x1e"  # between the outputs of two commands; no example prints it

# A README block of commands that this test does not run, told by the text
# before it: the build commands at the top are CI's own, and the commands
# for a prefix of one's own are run by tests/package_test.sh.
RUN_ELSEWHERE = ("Installed to a prefix that the dynamic linker does not search",)
# A README block of commands that run from the source tree, told the same way.
IN_SOURCE_TREE = ("The Python module `kavro`",)


def fail(message):
    print(message)
    sys.exit(1)


def markdown_examples(text):
    """The README's examples as prompt_examples gives them, and its C block,
    if any."""
    examples, program = [], None
    lines = text.split("\n")
    i, first_block, paragraph = 0, True, ""
    while i < len(lines):
        line = lines[i]
        fence = re.match(r"^```(\w*)$", line)
        if not fence:
            if line != "" and (i == 0 or lines[i - 1] == ""):
                paragraph = line
            i += 1
            continue
        kind = fence.group(1)
        end = lines.index("```", i + 1)
        body = lines[i + 1:end]
        if kind == "console":
            examples += prompt_examples(body, paragraph.startswith(IN_SOURCE_TREE))
        elif kind == "c":
            if program is not None:
                fail("the README has more than one C block; which is prog.c?")
            program = "\n".join(body) + "\n"
        elif kind in ("sh", "bash", "shell"):
            if not first_block and not paragraph.startswith(RUN_ELSEWHERE):
                fail("commands in a ```%s block that no test runs (make it a console block):\n%s" %
                     (kind, "\n".join(body)))
        elif kind != "":
            fail("a ```%s block, which this test does not know" % kind)
        first_block = False
        i = end + 1
    return examples, program


def roff_examples(text):
    """The EXAMPLES section's .nf blocks of a manual page, unescaped."""
    section = re.search(r"^\.SH EXAMPLES\n(.*?)^\.SH ", text, re.S | re.M)
    if not section:
        fail("no EXAMPLES section")
    examples = []
    for block in re.findall(r"^\.nf\n(.*?)^\.fi\n", section.group(1), re.S | re.M):
        body = []
        for line in block.rstrip("\n").split("\n"):
            if line.startswith("."):
                fail("a request inside an example, which a reader would not see: " + line)
            line = line.replace("\\-", "-").replace("\\(aq", "'").replace("\\(dq", '"').replace("\\&", "")
            body.append(line.replace("\\e", "\\"))
        examples += prompt_examples(body)
    return examples, None


def prompt_examples(body, in_source_tree=False):
    """(command, expected output, whether it runs in the source tree) triples."""
    examples = []
    for line in body:
        if line.startswith("$ "):
            examples.append([line[2:], []])
        elif not examples:
            fail("output before any command: " + line)
        else:
            examples[-1][1].append(line)
    return [(command, "".join(l + "\n" for l in output), in_source_tree) for command, output in examples]


def copy_source(source, dest):
    """The source tree's files, as git lists them where it can, without any build."""
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if listed.returncode != 0:
        shutil.copytree(source, dest, ignore=shutil.ignore_patterns("build*", ".git"))
        return
    for name in listed.stdout.decode().split("\0"):
        if name and os.path.isfile(os.path.join(source, name)):
            os.makedirs(os.path.dirname(os.path.join(dest, name)), exist_ok=True)
            shutil.copy2(os.path.join(source, name), os.path.join(dest, name))


def install_library(scratch, build, cmake, env):
    prefix = os.path.join(scratch, "prefix")
    subprocess.run([cmake, "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
    pc = glob.glob(os.path.join(prefix, "**", "kavro.pc"), recursive=True)
    if len(pc) != 1:
        fail("the install gives %d kavro.pc files" % len(pc))
    pc_dir = os.path.dirname(pc[0])
    env["PKG_CONFIG_PATH"] = pc_dir
    env["LD_LIBRARY_PATH"] = os.path.dirname(pc_dir)


def main():
    args, python = sys.argv[1:], None
    if args[:1] == ["--python"] and len(args) > 1:
        python, args = args[1], args[2:]
    if len(args) not in (2, 4):
        fail(__doc__)
    kavro, document = os.path.abspath(args[0]), args[1]
    with open(document, encoding="utf-8") as f:
        text = f.read()
    if document.endswith(".md"):
        examples, program = markdown_examples(text)
    else:
        examples, program = roff_examples(text)
    if not examples:
        fail("no examples in " + document)
    if python is None and any(in_source for _, _, in_source in examples):
        print("SKIPPED: no --python, so the commands of the Python section were not run")
        examples = [e for e in examples if not e[2]]

    scratch = tempfile.mkdtemp(prefix="kavro-doc-")
    try:
        bin_dir, home = os.path.join(scratch, "bin"), os.path.join(scratch, "home")
        work, tmp = os.path.join(home, "work"), os.path.join(scratch, "tmp")
        for d in (bin_dir, work, tmp):
            os.makedirs(d)
        os.symlink(kavro, os.path.join(bin_dir, "kavro"))
        source = os.path.join(scratch, "source")
        if python is not None:
            os.symlink(python, os.path.join(bin_dir, "python3"))
            copy_source(os.path.dirname(os.path.abspath(document)), source)
        env = {"PATH": bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
               "TMPDIR": tmp, "LC_ALL": "C", "LANG": "C"}
        if len(args) == 4:
            install_library(scratch, args[2], args[3], env)
        if program is not None:
            with open(os.path.join(work, "prog.c"), "w", encoding="utf-8") as f:
                f.write(program)

        script = "".join("cd '%s'\n%s\nprintf '%s%%d%s' $?; printf '%s' >&2\n" %
                         (source if in_source else work, command, SEP, SEP, SEP) for command, _, in_source in examples)
        run = subprocess.run(["bash", "--norc", "--noprofile"], input=script.encode(), cwd=work, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        outs = run.stdout.decode("utf-8", "replace").split(SEP)
        errs = run.stderr.decode("utf-8", "replace").split(SEP)
        failures = 0
        for n, (command, expected, _) in enumerate(examples):
            if 2 * n + 1 >= len(outs):
                fail("the commands stopped before: %s\nstandard error: %s" % (command, errs[-1]))
            got, status, err = outs[2 * n], outs[2 * n + 1], errs[n]
            if got != expected or status != "0" or err != "":
                failures += 1
                print("$ %s\n  status %s\n  expected:\n%s  got:\n%s  standard error:\n%s" %
                      (command, status, expected, got, err))
        if failures:
            fail("%d of the %d commands in %s do not give what it shows" % (failures, len(examples), document))
        print("the %d commands in %s give what it shows" % (len(examples), document))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


main()
