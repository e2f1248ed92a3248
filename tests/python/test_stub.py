"""The type stub, as installed beside the module, against the module itself:
the same names, classes, bases and parameters. What the stub says of types is
checked by mypy over typed_usage.py (scripts/run-python-tests.sh)."""

import ast
import inspect
import pathlib
import sysconfig

import pytest

import morvik

STUBS = pathlib.Path(sysconfig.get_paths()["platlib"]) / "morvik-stubs"
# Python's object defines these for every class; the stub leaves them to it.
INHERITED = set(vars(object))


def decorators(node):
    return {d.id for d in node.decorator_list if isinstance(d, ast.Name)}


def load_stub():
    tree = ast.parse((STUBS / "__init__.pyi").read_text())
    public = {}
    for node in tree.body:
        names = []
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            names = [node.name]
        elif isinstance(node, (ast.Assign, ast.AnnAssign)):
            targets = node.targets if isinstance(node, ast.Assign) else [node.target]
            names = [t.id for t in targets if isinstance(t, ast.Name)]
        for name in names:
            if not name.startswith("_"):
                public[name] = node
    return public


STUB = load_stub()


def stub_members(cls_node):
    """Each member's name and its definitions (several for an overload)."""
    members = {}
    for node in cls_node.body:
        if isinstance(node, ast.FunctionDef):
            members.setdefault(node.name, []).append(node)
    return members


def stub_parameters(node):
    """(name, kind, has a default) of each parameter after self or cls."""
    args = node.args
    positional = args.posonlyargs + args.args
    defaults = [False] * (len(positional) - len(args.defaults)) + [True] * len(args.defaults)
    out = [
        (a.arg, "positional-only" if a in args.posonlyargs else "positional or keyword", d)
        for a, d in zip(positional, defaults)
    ]
    if args.vararg:
        out.append((args.vararg.arg, "variadic positional", False))
    out += [(a.arg, "keyword-only", d is not None) for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    if args.kwarg:
        out.append((args.kwarg.arg, "variadic keyword", False))
    return out[1:]


def runtime_parameters(cls, name, bound):
    target = cls if name == "__new__" else getattr(cls, name)
    parameters = list(inspect.signature(target).parameters.values())
    if not bound:
        parameters = parameters[1:]  # self
    return [(p.name, p.kind.description, p.default is not inspect.Parameter.empty) for p in parameters]


def test_stub_and_marker_are_installed_where_type_checkers_look():
    assert (STUBS / "__init__.pyi").is_file()
    assert (STUBS / "py.typed").is_file()
    # A stub-only package: nothing that `import morvik` could pick up instead.
    assert sorted(p.name for p in STUBS.iterdir()) == ["__init__.pyi", "py.typed"]
    assert morvik.__file__.endswith(".so")


def test_same_public_names():
    runtime = [name for name in vars(morvik) if not name.startswith("_")]
    assert sorted(STUB) == sorted(runtime)
    assert all(isinstance(node, ast.ClassDef) for node in STUB.values())


@pytest.mark.parametrize("name", sorted(STUB))
def test_same_bases_and_finality(name):
    cls, node = getattr(morvik, name), STUB[name]
    bases = [base.id for base in node.bases] or ["object"]
    assert bases == [base.__name__ for base in cls.__bases__]
    subclassable = bool(cls.__flags__ & (1 << 10))  # Py_TPFLAGS_BASETYPE
    assert ("final" in decorators(node)) == (not subclassable)


@pytest.mark.parametrize("name", sorted(STUB))
def test_same_members(name):
    cls = getattr(morvik, name)
    stub = set(stub_members(STUB[name]))
    runtime = {
        member
        for member, value in vars(cls).items()
        if not member.startswith("_") or (callable(value) and member not in INHERITED)
    }
    # A constructor the stub declares is the class's own.
    assert stub - runtime <= {"__new__"}
    assert "__new__" not in stub or "__new__" in vars(cls)
    assert runtime <= stub


@pytest.mark.parametrize("name", sorted(STUB))
def test_same_parameters(name):
    cls = getattr(morvik, name)
    for member, definitions in stub_members(STUB[name]).items():
        if "property" in decorators(definitions[0]):
            assert len(definitions) == 1
            assert inspect.isgetsetdescriptor(vars(cls)[member])
            continue
        class_method = "classmethod" in decorators(definitions[0])
        if member != "__new__":
            assert (getattr(getattr(cls, member), "__self__", None) is cls) == class_method, member
        bound = member == "__new__" or class_method
        runtime = runtime_parameters(cls, member, bound)
        variants = [stub_parameters(d) for d in definitions]
        shapes = {tuple((p, kind) for p, kind, _ in variant) for variant in variants}
        assert shapes == {tuple((p, kind) for p, kind, _ in runtime)}, member
        # Of overloads, one that leaves an argument out stands for its default.
        stub_defaults = [any(variant[i][2] for variant in variants) for i in range(len(runtime))]
        assert stub_defaults == [has_default for _, _, has_default in runtime], member


def test_auth_has_no_constructor_in_either():
    assert "__new__" not in stub_members(STUB["Auth"])
    with pytest.raises(ValueError, match="no signature found"):
        inspect.signature(morvik.Auth)
    with pytest.raises(TypeError, match="cannot create 'Auth' instances"):
        morvik.Auth()
