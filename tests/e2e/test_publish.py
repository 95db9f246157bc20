"""tarnwick-publish on Linux: key pairs, publishing a game folder into a
server folder, incremental re-publishing, refusals, and the verify and
decompress commands."""
import json
import os
import shutil
import stat
import subprocess
import tempfile
from pathlib import Path

import pytest

from games import random_bytes, sha256
from launcher import PUBLISH_TOOL

PIECE = 4096

pytestmark = pytest.mark.skipif(not PUBLISH_TOOL.exists(),
                                reason=f"{PUBLISH_TOOL} is not built")


def run_tool(*args, user=None, timeout=120):
    command = [str(PUBLISH_TOOL), *map(str, args)]
    if user is not None:
        command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", *command]
    return subprocess.run(command, capture_output=True, timeout=timeout)


def text_bytes(size: int) -> bytes:
    line = b"the quick brown fox jumps over the lazy dog 0123456789\n"
    return (line * (size // len(line) + 1))[:size]


GAME = {
    "game.exe": text_bytes(3 * PIECE + 17),
    "Zeta.cfg": b"upper case sorts before lower case\n",
    "data/one_piece.bin": text_bytes(PIECE),
    "data/piece_plus_one.bin": text_bytes(PIECE + 1),
    "data/nested/deep/random.bin": random_bytes(2 * PIECE + 5, 1),
    "data/copy_of_one_piece.bin": text_bytes(PIECE),
    "empty.txt": b"",
    "música/canción.txt": "¿dónde está la música?\n".encode() * 50,
}


def write_tree(folder: Path, files: dict) -> Path:
    for rel, data in files.items():
        target = folder / rel
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)
    return folder


def publish(src, out, key, *extra, piece=PIECE, exe="game.exe"):
    return run_tool("publish", src, out, "--key", key, "--version", "1.0.0", "--build", "b-1",
                    "--exe", exe, "--piece", piece, *extra)


def chunk_file(out: Path, piece_id: str) -> Path:
    return out / "chunks" / piece_id[:2] / piece_id


def chunk_stats(out: Path) -> dict:
    return {p.name: (p.stat().st_mtime_ns, p.stat().st_ino)
            for p in (out / "chunks").rglob("*") if p.is_file()}


def leftovers(folder: Path) -> list:
    return [p for p in folder.rglob("*") if ".tmp-" in p.name]


def der_signature(raw: bytes) -> bytes:
    """r||s as the DER SEQUENCE that openssl verifies."""
    def integer(value: bytes) -> bytes:
        value = value.lstrip(b"\0") or b"\0"
        if value[0] & 0x80:
            value = b"\0" + value
        return bytes([2, len(value)]) + value
    body = integer(raw[:32]) + integer(raw[32:])
    return bytes([0x30, len(body)]) + body


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    folder = tmp_path_factory.mktemp("keys") / "nested" / "dir"
    result = run_tool("keygen", folder)
    assert result.returncode == 0, result.stderr
    return folder


def publish_sample(src, out, keys, launcher):
    return publish(src, out, keys / "private.pem", "--args", 'say "hi" \\ {app}\tend',
                   "--launcher", launcher, "--launcher-version", "7")


@pytest.fixture(scope="module")
def published(tmp_path_factory, keys):
    """The sample game published once; tests that change things copy it."""
    base = tmp_path_factory.mktemp("published")
    src = write_tree(base / "src", GAME)
    launcher = base / "tarnwick.exe"
    launcher.write_bytes(text_bytes(PIECE + 100))
    out = base / "out"
    result = publish_sample(src, out, keys, launcher)
    assert result.returncode == 0, result.stderr
    return src, out, launcher


def read_manifest(out: Path) -> dict:
    return json.loads((out / "manifest.json").read_bytes())


# ---------------------------------------------------------------- keygen

def test_keygen_writes_a_p256_pair_with_a_private_file_mode(keys):
    private, public = keys / "private.pem", keys / "public.pem"
    assert stat.S_IMODE(private.stat().st_mode) == 0o600
    assert private.read_text().startswith("-----BEGIN PRIVATE KEY-----")
    assert public.read_text().startswith("-----BEGIN PUBLIC KEY-----")
    details = subprocess.run(["openssl", "pkey", "-in", private, "-noout", "-text"],
                             capture_output=True, text=True)
    assert details.returncode == 0 and "prime256v1" in details.stdout
    # public.pem is what `openssl ec -pubout` makes of the private key.
    derived = subprocess.run(["openssl", "ec", "-in", private, "-pubout"],
                             capture_output=True, text=True)
    assert derived.stdout == public.read_text()


def test_keygen_never_replaces_a_private_key(keys, tmp_path):
    before = (keys / "private.pem").read_bytes()
    result = run_tool("keygen", keys)
    assert result.returncode == 1
    assert b"already exists" in result.stderr
    assert (keys / "private.pem").read_bytes() == before
    assert leftovers(keys) == []
    # A private key without its public half is still kept.
    lone = tmp_path / "lone"
    lone.mkdir()
    (lone / "private.pem").write_bytes(b"precious")
    assert run_tool("keygen", lone).returncode == 1
    assert (lone / "private.pem").read_bytes() == b"precious"
    assert run_tool("keygen").returncode == 2


# ---------------------------------------------------------------- publish

def test_manifest_keys_order_and_file_entries(published):
    src, out, launcher = published
    raw = (out / "manifest.json").read_bytes()
    manifest = json.loads(raw)
    assert list(manifest) == ["format", "serial", "version", "build", "piece", "run", "files", "launcher"]
    assert manifest["format"] == 1 and manifest["piece"] == PIECE and manifest["serial"] == 1
    assert manifest["version"] == "1.0.0" and manifest["build"] == "b-1"
    assert manifest["run"] == {"exe": "game.exe", "args": 'say "hi" \\ {app}\tend'}
    assert list(manifest["run"]) == ["exe", "args"]
    # Non-ASCII is written as raw UTF-8 (the launcher turns \u escapes above
    # 127 into '?'); control characters are \u escaped.
    assert "música/canción.txt".encode() in raw
    assert b"\\u0009" in raw and b'\\"hi\\"' in raw

    paths = [entry["p"] for entry in manifest["files"]]
    assert paths == sorted(GAME, key=lambda p: p.encode())
    for entry in manifest["files"]:
        assert list(entry) == ["p", "h", "s", "c"]
        data = GAME[entry["p"]]
        assert entry["s"] == len(data) and entry["h"] == sha256(data)
        slices = [data[i:i + PIECE] for i in range(0, len(data), PIECE)]
        assert [piece[0] for piece in entry["c"]] == [sha256(s) for s in slices]
    assert next(e for e in manifest["files"] if e["p"] == "empty.txt")["c"] == []

    entry = manifest["launcher"]
    assert list(entry) == ["p", "h", "s", "c", "version"]
    assert entry["version"] == 7 and entry["h"] == sha256(launcher.read_bytes())
    assert len(entry["c"]) == 2


def test_pieces_on_disk_match_their_entries(published, tmp_path):
    src, out, _ = published
    manifest = read_manifest(out)
    stored_flags = {}
    for entry in manifest["files"] + [manifest["launcher"]]:
        for k, (piece_id, transfer_size, stored) in enumerate(entry["c"]):
            body = chunk_file(out, piece_id).read_bytes()
            assert len(body) == transfer_size
            raw_size = min(PIECE, entry["s"] - k * PIECE)
            if stored:
                assert sha256(body) == piece_id and len(body) == raw_size
            else:
                assert len(body) < raw_size
                decoded = tmp_path / piece_id
                result = run_tool("decompress", chunk_file(out, piece_id), decoded, raw_size)
                assert result.returncode == 0, result.stderr
                assert sha256(decoded.read_bytes()) == piece_id
            stored_flags.setdefault(entry["p"], []).append(stored)
    # Random data does not compress; text does.
    assert stored_flags["data/nested/deep/random.bin"] == [1, 1, 1]
    assert stored_flags["data/one_piece.bin"] == [0]
    # The server folder holds the manifest, its signature and the pieces only.
    assert sorted(p.name for p in out.iterdir()) == ["chunks", "manifest.json", "manifest.sig"]
    ids = {p[0] for e in manifest["files"] + [manifest["launcher"]] for p in e["c"]}
    assert {p.name for p in (out / "chunks").rglob("*") if p.is_file()} == ids
    assert all(len(d.name) == 2 for d in (out / "chunks").iterdir())


def test_signature_verifies_with_openssl_and_verify(published, keys, tmp_path):
    _, out, _ = published
    signature = (out / "manifest.sig").read_bytes()
    assert len(signature) == 64
    der = tmp_path / "sig.der"
    der.write_bytes(der_signature(signature))
    result = subprocess.run(["openssl", "dgst", "-sha256", "-verify", keys / "public.pem",
                             "-signature", der, out / "manifest.json"], capture_output=True)
    assert result.returncode == 0 and b"Verified OK" in result.stdout

    result = run_tool("verify", out, "--pub", keys / "public.pem")
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(b"ok: 8 files, ")


def test_republishing_writes_only_new_pieces(published, keys, tmp_path):
    src, out, launcher = published
    src = Path(shutil.copytree(src, tmp_path / "src"))
    out = Path(shutil.copytree(out, tmp_path / "out"))
    # Temporary files of a killed run are cleared; a live run's are not.
    (out / "chunks" / "ab").mkdir(exist_ok=True)
    dead = out / "chunks" / "ab" / "abcd.tmp-999999999-3"
    live = out / f"manifest.json.tmp-{os.getpid()}-0"
    dead.write_bytes(b"half")
    live.write_bytes(b"busy")
    before = chunk_stats(out)
    del before[dead.name]
    manifest_before = (out / "manifest.json").read_bytes()

    assert publish_sample(src, out, keys, launcher).returncode == 0
    assert chunk_stats(out) == before
    # The same release again, numbered one above the one it replaces.
    assert (out / "manifest.json").read_bytes() == manifest_before.replace(b'"serial":1,', b'"serial":2,', 1)
    assert not dead.exists() and live.exists()
    live.unlink()

    # Change the middle piece of one file: exactly one new piece appears.
    data = bytearray(GAME["data/nested/deep/random.bin"])
    data[PIECE + 10] ^= 0xFF
    (src / "data/nested/deep/random.bin").write_bytes(bytes(data))
    assert publish(src, out, keys / "private.pem").returncode == 0
    after = chunk_stats(out)
    assert {k: v for k, v in after.items() if k in before} == before
    assert set(after) - set(before) == {sha256(bytes(data[PIECE:2 * PIECE]))}
    assert run_tool("verify", out, "--pub", keys / "public.pem").returncode == 0


def test_piece_file_cut_short_is_rewritten(published, keys, tmp_path):
    src, out, _ = published
    out = Path(shutil.copytree(out, tmp_path / "out"))
    piece_id = read_manifest(out)["files"][0]["c"][0][0]
    chunk_file(out, piece_id).write_bytes(b"cut")
    assert publish(src, out, keys / "private.pem").returncode == 0
    assert run_tool("verify", out, "--pub", keys / "public.pem").returncode == 0


def test_default_piece_size_and_large_files(keys, tmp_path):
    src = write_tree(tmp_path / "src", {"game.exe": random_bytes(40_000, 2) + bytes(17_000_000)})
    out = tmp_path / "out"
    result = run_tool("publish", src, out, "--key", keys / "private.pem", "--version", "2",
                      "--build", "x", "--exe", "game.exe")
    assert result.returncode == 0, result.stderr
    manifest = read_manifest(out)
    assert manifest["piece"] == 16777216
    pieces = manifest["files"][0]["c"]
    assert len(pieces) == 2 and pieces[0][2] == 0 and pieces[1][2] == 0
    assert run_tool("verify", out, "--pub", keys / "public.pem").returncode == 0


# ---------------------------------------------------------------- refusals

@pytest.fixture
def old_release(published, tmp_path):
    """A copy of the published server folder, to check failed runs leave it alone."""
    src, out, _ = published
    src = Path(shutil.copytree(src, tmp_path / "src"))
    out = Path(shutil.copytree(out, tmp_path / "out"))
    return src, out, (out / "manifest.json").read_bytes(), (out / "manifest.sig").read_bytes()


def assert_untouched(out, manifest, signature):
    assert (out / "manifest.json").read_bytes() == manifest
    assert (out / "manifest.sig").read_bytes() == signature
    assert leftovers(out) == []


def test_failed_runs_leave_the_release_alone(old_release, keys, tmp_path):
    src, out, manifest, signature = old_release
    key = keys / "private.pem"

    result = publish(src, out, tmp_path / "missing.pem")
    assert result.returncode == 1 and b"missing.pem" in result.stderr

    other_curve = tmp_path / "ed25519.pem"
    subprocess.run(["openssl", "genpkey", "-algorithm", "ED25519", "-out", other_curve], check=True)
    result = publish(src, out, other_curve)
    assert result.returncode == 1 and b"P-256" in result.stderr

    result = publish(src, out, key, exe="nothere.exe")
    assert result.returncode == 1 and b"nothere.exe" in result.stderr

    (src / os.fsdecode(b"bad\xff.bin")).write_bytes(b"x")
    result = publish(src, out, key)
    assert result.returncode == 1 and b"UTF-8" in result.stderr and b"bad\\xff.bin" in result.stderr
    for path in src.iterdir():
        if path.name.startswith("bad"):
            path.unlink()

    for name in ("a:b", "DATA~1.BIN"):   # the second is a short-name alias on Windows
        (src / "data" / name).write_bytes(b"x")
        result = publish(src, out, key)
        assert result.returncode == 1 and f"data/{name}".encode() in result.stderr
        (src / "data" / name).unlink()

    # One file on Windows: the launcher would refuse the manifest.
    (src / "data" / "\u00c4.bin").write_bytes(b"x")
    (src / "data" / "\u00e4.bin").write_bytes(b"y")
    result = publish(src, out, key)
    assert result.returncode == 1 and "same file".encode() in result.stderr
    for name in ("\u00c4.bin", "\u00e4.bin"):
        (src / "data" / name).unlink()

    # Publishing into the game folder itself would publish the pieces next time.
    result = publish(src, src / "server", key)
    assert result.returncode == 1 and not (src / "server").exists()
    assert_untouched(out, manifest, signature)


def test_unreadable_file_fails_before_the_manifest(keys, published):
    # Root reads everything: run the tool as an unprivileged user then.
    user = 65534 if os.geteuid() == 0 else None
    base = Path(tempfile.mkdtemp(prefix="twpub-"))
    try:
        base.chmod(0o777)
        src = write_tree(base / "src", {"game.exe": b"exe", "secret.bin": b"no"})
        key = base / "private.pem"
        shutil.copy(keys / "private.pem", key)
        out = base / "out"
        shutil.copytree(published[1], out)
        for path in [base, *base.rglob("*")]:
            os.chmod(path, 0o777 if path.is_dir() else 0o666)
        (src / "secret.bin").chmod(0)
        manifest = (out / "manifest.json").read_bytes()
        signature = (out / "manifest.sig").read_bytes()
        result = publish(src, out, key) if user is None else run_tool(
            "publish", src, out, "--key", key, "--version", "1", "--build", "1",
            "--exe", "game.exe", user=user)
        assert result.returncode == 1, result.stderr
        assert b"secret.bin" in result.stderr
        assert_untouched(out, manifest, signature)
    finally:
        shutil.rmtree(base)


@pytest.mark.parametrize("args", [
    [],
    ["publish"],
    ["publish", "src", "out", "--key", "k", "--version", "1", "--build", "1"],
    ["publish", "src", "out", "--key", "k", "--version", "1", "--build", "1", "--exe", "g",
     "--piece", "0"],
    ["publish", "src", "out", "--key", "k", "--version", "1", "--build", "1", "--exe", "g",
     "--piece", "12k"],
    ["publish", "src", "out", "--key", "k", "--version", "1", "--build", "1", "--exe", "g",
     "--launcher", "l.exe"],
    ["publish", "src", "out", "--key", "k", "--key", "k", "--version", "1", "--build", "1",
     "--exe", "g"],
    ["publish", "src", "out", "--colour", "red"],
    ["verify", "out"],
    ["decompress", "in", "out"],
    ["decompress", "in", "out", "-5"],
    ["frobnicate"],
])
def test_usage_errors_exit_2(args):
    result = run_tool(*args)
    assert result.returncode == 2
    assert result.stderr


# ---------------------------------------------------------------- verify

def test_verify_finds_damage(published, keys, tmp_path):
    _, out, _ = published
    public = keys / "public.pem"
    manifest = read_manifest(out)
    compressed = next(p[0] for e in manifest["files"] for p in e["c"] if p[2] == 0)
    stored = next(p[0] for e in manifest["files"] for p in e["c"] if p[2] == 1)

    corrupt = Path(shutil.copytree(out, tmp_path / "corrupt"))
    body = bytearray(chunk_file(corrupt, compressed).read_bytes())
    body[len(body) // 2] ^= 0x55
    chunk_file(corrupt, compressed).write_bytes(bytes(body))
    flipped = bytearray(chunk_file(corrupt, stored).read_bytes())
    flipped[0] ^= 1
    chunk_file(corrupt, stored).write_bytes(bytes(flipped))
    result = run_tool("verify", corrupt, "--pub", public)
    assert result.returncode == 1
    assert compressed.encode() in result.stderr and stored.encode() in result.stderr

    missing = Path(shutil.copytree(out, tmp_path / "missing"))
    chunk_file(missing, stored).unlink()
    result = run_tool("verify", missing, "--pub", public)
    assert result.returncode == 1 and b"missing" in result.stderr and stored.encode() in result.stderr

    tampered = Path(shutil.copytree(out, tmp_path / "tampered"))
    text = (tampered / "manifest.json").read_bytes()
    (tampered / "manifest.json").write_bytes(text.replace(b'"1.0.0"', b'"1.0.1"'))
    result = run_tool("verify", tampered, "--pub", public)
    assert result.returncode == 1 and b"does not verify" in result.stderr

    other = tmp_path / "other-keys"
    assert run_tool("keygen", other).returncode == 0
    assert run_tool("verify", out, "--pub", other / "public.pem").returncode == 1


def test_verify_applies_the_launchers_manifest_rules(keys, tmp_path):
    """A correctly signed manifest that the launcher would refuse fails verify."""
    out = tmp_path / "out"
    (out / "chunks").mkdir(parents=True)
    text = json.dumps({"format": 1, "run": {"exe": "../evil.exe"},
                       "files": [{"p": "../evil.exe", "h": sha256(b""), "s": 0, "c": []}]})
    (out / "manifest.json").write_text(text)
    signed = subprocess.run(["openssl", "dgst", "-sha256", "-sign", keys / "private.pem",
                             out / "manifest.json"], capture_output=True, check=True).stdout
    # DER back to r||s.
    r_len = signed[3]
    r = signed[4:4 + r_len]
    s = signed[6 + r_len:]
    (out / "manifest.sig").write_bytes(r[-32:].rjust(32, b"\0") + s[-32:].rjust(32, b"\0"))
    result = run_tool("verify", out, "--pub", keys / "public.pem")
    assert result.returncode == 1 and b"refused" in result.stderr
    assert b"the manifest was refused (unsafe_run_exe)" in result.stderr
    assert b"does not verify" not in result.stderr


# ---------------------------------------------------------------- decompress

def test_decompress_refuses_bad_bodies(published, tmp_path):
    _, out, _ = published
    manifest = read_manifest(out)
    entry = next(e for e in manifest["files"] if e["p"] == "data/one_piece.bin")
    piece_id = entry["c"][0][0]
    target = tmp_path / "raw"
    result = run_tool("decompress", chunk_file(out, piece_id), target, PIECE - 1)
    assert result.returncode == 1 and not target.exists() and b"(header)" in result.stderr
    garbage = tmp_path / "garbage"
    garbage.write_bytes(b"\x0a\x51\xe5\xc0" + bytes(40))
    assert run_tool("decompress", garbage, target, 10).returncode == 1
    assert run_tool("decompress", tmp_path / "absent", target, 10).returncode == 1
    assert not target.exists() and leftovers(tmp_path) == []
