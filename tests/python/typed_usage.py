"""What the type stub lets a caller write, and what it refuses.

Never run: scripts/run-python-tests.sh checks it with mypy in strict mode,
against the stub as installed. Each refused call carries a `type: ignore`
for the error it must raise; strict mode reports an ignore that no error
needs, so a stub that lets such a call through fails the check as surely as
one that refuses a right call."""

import io
from typing import Literal, assert_type

import morvik


def auth_makers() -> list[morvik.Auth]:
    return [
        morvik.Auth.from_keychain(),
        morvik.Auth.from_keychain("alice"),
        morvik.Auth.from_keychain(user=None, passphrase="secret"),
        morvik.Auth.from_invite("morvik-invite1..."),
        morvik.Auth.from_invite(b"\x00\x01"),
        morvik.Auth.from_invite(bytearray(2)),
        morvik.Auth.from_invite([0, 255]),
        morvik.Auth.from_invite(io.StringIO("morvik-invite1...")),
        morvik.Auth.from_invite(io.BytesIO(b"\x00")),
        morvik.Auth.from_env(),
        morvik.Auth.from_env(invite="MY_INVITE", invite_file="MY_INVITE_FILE"),
    ]


def refused_auth_makers() -> None:
    morvik.Auth.from_keychain("alice", "secret")  # type: ignore[call-arg]
    morvik.Auth.from_keychain(name="alice")  # type: ignore[call-arg]
    morvik.Auth.from_invite(3)  # type: ignore[arg-type]
    morvik.Auth.from_invite(None)  # type: ignore[arg-type]
    morvik.Auth.from_env("MY_INVITE")  # type: ignore[call-arg]
    morvik.Auth.from_env(invite=None)  # type: ignore[arg-type]


def selectors() -> None:
    selector = morvik.Selector(["app", "db"], {"env": "prod"})
    assert_type(morvik.Selector(path=("app",), labels=None), morvik.Selector)
    assert_type(selector.path, tuple[str, ...])
    assert_type(selector.labels, dict[str, str])
    assert_type(str(selector), str)
    morvik.Selector(["app"], {"env": 1})  # type: ignore[dict-item]
    morvik.Selector([1])  # type: ignore[list-item]
    morvik.Selector(["app"], env="prod")  # type: ignore[call-arg]
    selector.path = ("other",)  # type: ignore[misc]


def reads(vault: morvik.Vault, flag: bool) -> None:
    assert_type(vault.get("app/db"), str)
    assert_type(vault.get(morvik.Selector(["app"]), as_bytes=False), str)
    assert_type(vault.get("app/db", as_bytes=True), bytes)
    assert_type(vault.get("app/db", as_bytes=flag), str | bytes)
    assert_type(vault.fields("app/db"), dict[str, str])
    assert_type(vault.fields("app/db", as_bytes=True), dict[str, bytes])
    assert_type(vault.fields("app/db", as_bytes=flag), dict[str, str] | dict[str, bytes])
    assert_type(vault.get_field("app/db", "user"), str)
    assert_type(vault.get_field(selector="app/db", key="user", as_bytes=True), bytes)
    assert_type(vault.list(), list[morvik.Selector])
    assert_type(vault.list(None), list[morvik.Selector])
    assert_type(vault.list(selector="app"), list[morvik.Selector])
    vault.get("app/db", True)  # type: ignore[call-overload]
    vault.get("app/db", as_bytes=1)  # type: ignore[call-overload]
    vault.get(["app", "db"])  # type: ignore[call-overload]
    vault.get_field("app/db")  # type: ignore[call-overload]
    vault.get_field("app/db", b"user")  # type: ignore[call-overload]
    vault.list(["app"])  # type: ignore[arg-type]


def writes(vault: morvik.Vault) -> None:
    assert_type(vault.set("app/db", "s3cret"), None)
    vault.set(morvik.Selector(["app", "db"]), b"\x00")
    vault.set("app/db", bytearray(1))
    vault.set(selector="app/db", value=[0, 1, 255])
    vault.set_field("app/db", "user", "admin")
    vault.set_field("app/db", key="user", value=b"admin")
    vault.delete_field("app/db", "user")
    vault.delete(selector="app/db")
    vault.set("app/db")  # type: ignore[call-arg]
    vault.set("app/db", 3)  # type: ignore[arg-type]
    vault.set("app/db", None)  # type: ignore[arg-type]
    vault.set_field("app/db", "user")  # type: ignore[call-arg]
    vault.delete("app/db", "user")  # type: ignore[call-arg]


def opens(path: str) -> None:
    assert_type(morvik.Vault(), morvik.Vault)
    assert_type(morvik.Vault(path, auth=None), morvik.Vault)
    with morvik.Vault(path=path, auth=morvik.Auth.from_env()) as vault:
        assert_type(vault, morvik.Vault)
    assert_type(vault.__exit__(None, None, None), Literal[False])
    morvik.Vault(path, morvik.Auth.from_env())  # type: ignore[call-arg]
    morvik.Vault(None)  # type: ignore[arg-type]
    morvik.Vault(path, auth="alice")  # type: ignore[arg-type]


def errors(vault: morvik.Vault) -> str:
    try:
        return vault.get("app/db")
    except morvik.NotFound as error:
        assert_type(error, morvik.NotFound)
        caught: morvik.MorvikError = error
        return str(caught)
    except (morvik.PermissionDenied, morvik.ConflictError, morvik.ValidationError, morvik.IdentityError):
        raise
