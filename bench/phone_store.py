#!/usr/bin/env python3
"""A phone-like message store written by SQLite, and what a carver gives of its deleted rows.

  phone_store.py make DB [--page-size N] [--encoding UTF-8|UTF-16le|UTF-16be] [--rows N] [--seed S]
      writes DB (message table with a guid TEXT UNIQUE column before the text, handle, chat and
      join tables, indexes on handle and date; short texts with long ones among them, rows
      deleted in bursts between inserts) and DB.key, the answer key: every row written, as JSON,
      with whether it was deleted.
  phone_store.py check DB [--carve PATH]
      runs `carve DB --print` (PATH: the carve tool, ./build-rel/.../carve by default) and holds
      every carved row of the message table's shape against the key: deleted rows given whole,
      cut and marked (each value the row's, the cut text a start of the row's), wrong (a value
      that is not the row's, or a cut text that is not a start of it), given more than once,
      missed; live copies and junk. Each wrong row is printed with what differs.
"""
import base64, json, os, random, sqlite3, subprocess, sys

COLUMNS = ["ROWID", "guid", "text", "replace", "service_center", "handle_id", "subject", "country",
           "attributedBody", "version", "type", "service", "account", "account_guid", "error", "date",
           "date_read", "date_delivered", "is_delivered", "is_finished", "is_emote", "is_from_me",
           "is_empty", "is_delayed", "is_auto_reply", "is_prepared", "is_read", "is_system_message",
           "is_sent", "has_dd_results", "cache_has_attachments", "item_type", "group_title",
           "associated_message_guid", "associated_message_type", "expressive_send_style_id"]
SCHEMA = """
CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));
CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, country TEXT,
  service TEXT NOT NULL, uncanonicalized_id TEXT, person_centric_id TEXT, UNIQUE (id, service));
CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, style INTEGER,
  state INTEGER, account_id TEXT, properties BLOB, chat_identifier TEXT, service_name TEXT,
  room_name TEXT, account_login TEXT, is_archived INTEGER DEFAULT 0, last_addressed_handle TEXT,
  display_name TEXT, group_id TEXT, is_filtered INTEGER DEFAULT 0, successful_query INTEGER);
CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT,
  replace INTEGER DEFAULT 0, service_center TEXT, handle_id INTEGER DEFAULT 0, subject TEXT, country TEXT,
  attributedBody BLOB, version INTEGER DEFAULT 0, type INTEGER DEFAULT 0, service TEXT, account TEXT,
  account_guid TEXT, error INTEGER DEFAULT 0, date INTEGER, date_read INTEGER, date_delivered INTEGER,
  is_delivered INTEGER DEFAULT 0, is_finished INTEGER DEFAULT 0, is_emote INTEGER DEFAULT 0,
  is_from_me INTEGER DEFAULT 0, is_empty INTEGER DEFAULT 0, is_delayed INTEGER DEFAULT 0,
  is_auto_reply INTEGER DEFAULT 0, is_prepared INTEGER DEFAULT 0, is_read INTEGER DEFAULT 0,
  is_system_message INTEGER DEFAULT 0, is_sent INTEGER DEFAULT 0, has_dd_results INTEGER DEFAULT 0,
  cache_has_attachments INTEGER DEFAULT 0, item_type INTEGER DEFAULT 0, group_title TEXT,
  associated_message_guid TEXT, associated_message_type INTEGER DEFAULT 0, expressive_send_style_id TEXT);
CREATE TABLE chat_message_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE,
  message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE, message_date INTEGER DEFAULT 0,
  PRIMARY KEY (chat_id, message_id));
CREATE TABLE chat_handle_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE,
  handle_id INTEGER REFERENCES handle (ROWID) ON DELETE CASCADE, UNIQUE(chat_id, handle_id));
CREATE INDEX message_idx_handle ON message(handle_id, date);
CREATE INDEX message_idx_date ON message(date);
CREATE INDEX chat_message_join_idx_message_date_id_chat_id ON chat_message_join(chat_id, message_date, message_id);
"""
WORDS = ("see you soon at the station thanks call me when you are home dinner is ready ok the train is late "
         "did you get my message can we talk tomorrow morning sure no problem love you running late "
         "meeting moved to three your code is 4821 do not share it parcel delivered to the front door").split()
TEMPLATES = ["Your verification code is {n}. Do not share it with anyone.",
             "Your parcel {n} was delivered today at the front door. Reply STOP to opt out.",
             "Statement ready: your balance on account ending {n} is available in the app."]


def guid(rnd):
    h = "%032X" % rnd.getrandbits(128)
    return f"{h[:8]}-{h[8:12]}-{h[12:16]}-{h[16:20]}-{h[20:]}"


def text_of(rnd, i):
    r = rnd.random()
    if r < 0.07:  # long texts: a few pages at small page sizes
        n = rnd.randint(600, 5000)
    elif r < 0.15:
        return rnd.choice(TEMPLATES).format(n=rnd.randint(1000, 99999))
    else:
        n = rnd.randint(8, 260)
    t = ""
    while len(t.encode()) < n:
        t += rnd.choice(WORDS) + " "
    return t.strip().capitalize()


def body_of(rnd, text):
    # the typedstream-like archive the phone keeps beside the text (its bytes hold the text again)
    raw = text.encode()
    return (b"\x04\x0bstreamtyped\x81\xe8\x03\x84\x01@\x84\x84\x84\x12NSAttributedString\x00\x84\x84\x08NSObject"
            b"\x00\x85\x92\x84\x84\x84\x08NSString\x01\x94\x84\x01+" + bytes([min(len(raw), 0x7f)]) + raw[:200]
            + b"\x86\x84\x02iI\x01" + bytes([len(raw) & 0x7f]) + b"\x92\x84\x84\x84\x0cNSDictionary\x00\x94\x84"
            b"\x01i\x01\x92\x84\x96\x96\x1d__kIMMessagePartAttributeName\x86\x92\x84\x84\x84\x08NSNumber\x00\x84"
            b"\x84\x07NSValue\x00\x94\x84\x01*\x84\x99\x99\x00\x86\x86\x86")


def make(path, page_size, encoding, rows, seed):
    for p in (path, path + "-journal", path + ".key"):
        if os.path.exists(p):
            os.remove(p)
    rnd = random.Random(seed)
    db = sqlite3.connect(path, isolation_level=None)
    db.execute(f"PRAGMA page_size={page_size}")
    db.execute(f"PRAGMA encoding='{encoding}'")
    db.execute("PRAGMA secure_delete=OFF")
    db.executescript(SCHEMA)
    db.execute("INSERT INTO _SqliteDatabaseProperties VALUES ('counter_in_all', '0')")
    handles = []
    for h in range(1, 41):
        num = f"+1555{rnd.randint(1000000, 9999999)}"
        svc = "iMessage" if h % 3 else "SMS"
        db.execute("INSERT INTO handle (id, country, service, uncanonicalized_id) VALUES (?,?,?,?)",
                   (num, "us", svc, num[2:]))
        handles.append((h, svc))
    for c in range(1, 31):
        h, svc = handles[c - 1]
        db.execute("INSERT INTO chat (guid, style, state, account_id, chat_identifier, service_name, successful_query)"
                   " VALUES (?,?,?,?,?,?,?)", (f"{svc};-;+1555{c:07d}", 45, 3, guid(rnd), f"+1555{c:07d}", svc, 1))
        db.execute("INSERT INTO chat_handle_join VALUES (?,?)", (c, h))
    key = {}
    date = 700000000 * 10**9
    sent_before = []
    i = 0
    db.execute("BEGIN")
    while i < rows:
        i += 1
        chat = rnd.randint(1, 30)
        h, svc = handles[chat - 1]
        date += rnd.randint(1, 4000) * 10**9 + rnd.randint(0, 10**9)
        if sent_before and rnd.random() < 0.02:
            text = rnd.choice(sent_before)  # the same text sent twice
        else:
            text = text_of(rnd, i)
            sent_before.append(text)
        from_me = rnd.randint(0, 1)
        row = {
            "guid": guid(rnd), "text": text, "replace": 0, "service_center": None, "handle_id": h,
            "subject": None, "country": None, "attributedBody": body_of(rnd, text), "version": 10,
            "type": 0, "service": svc, "account": ("e:" if svc == "iMessage" else "p:") + "me@example.com",
            "account_guid": "A1B2C3D4-0000-4000-8000-%012d" % chat, "error": 0, "date": date,
            "date_read": date + rnd.randint(0, 10**12) if not from_me else 0,
            "date_delivered": date + rnd.randint(0, 10**9) if from_me else 0,
            "is_delivered": 1, "is_finished": 1, "is_emote": 0, "is_from_me": from_me, "is_empty": 0,
            "is_delayed": 0, "is_auto_reply": 0, "is_prepared": 0, "is_read": 1 - from_me,
            "is_system_message": 0, "is_sent": from_me, "has_dd_results": rnd.randint(0, 1),
            "cache_has_attachments": 0, "item_type": 0, "group_title": None,
            "associated_message_guid": None, "associated_message_type": 0, "expressive_send_style_id": None}
        cols = COLUMNS[1:]
        cur = db.execute(f"INSERT INTO message ({','.join(cols)}) VALUES ({','.join('?' * len(cols))})",
                         [row[c] for c in cols])
        rowid = cur.lastrowid
        db.execute("INSERT INTO chat_message_join VALUES (?,?,?)", (chat, rowid, date))
        row["ROWID"] = rowid
        row["chat"] = chat
        row["deleted"] = False
        key[rowid] = row
        # deletions in bursts: a conversation's recent messages, or a run of the newest ones
        if i % 150 == 0:
            db.execute("COMMIT")
            live = [r for r in key.values() if not r["deleted"]]
            if rnd.random() < 0.5:
                c = rnd.randint(1, 30)
                victims = [r["ROWID"] for r in live if r["chat"] == c][-rnd.randint(3, 25):]
            else:
                start = rnd.randint(max(1, rowid - 400), rowid)
                victims = [r["ROWID"] for r in live if start <= r["ROWID"] < start + rnd.randint(5, 40)]
            db.execute("BEGIN")
            for v in victims:
                db.execute("DELETE FROM chat_message_join WHERE message_id=?", (v,))
                db.execute("DELETE FROM message WHERE ROWID=?", (v,))
                key[v]["deleted"] = True
            db.execute("COMMIT")
            db.execute("BEGIN")
    db.execute("COMMIT")
    db.close()
    with open(path + ".key", "w") as f:
        for r in key.values():
            r = dict(r)
            r["attributedBody"] = base64.b64encode(r["attributedBody"]).decode()
            f.write(json.dumps(r) + "\n")
    n = sum(r["deleted"] for r in key.values())
    print(f"wrote {path} ({len(key)} messages, {n} deleted; key in {path}.key)")


def decode_text(b64, enc):
    raw = base64.b64decode(b64)
    return raw.decode({"UTF-16le": "utf-16-le", "UTF-16be": "utf-16-be"}.get(enc, "utf-8"), errors="replace"), raw


def encode_text(s, enc):
    return s.encode({"UTF-16le": "utf-16-le", "UTF-16be": "utf-16-be"}.get(enc, "utf-8"))


def check(path, carve, verbose):
    key = {}
    with open(path + ".key") as f:
        for line in f:
            r = json.loads(line)
            r["attributedBody"] = base64.b64decode(r["attributedBody"])
            key[r["ROWID"]] = r
    enc = sqlite3.connect(path).execute("PRAGMA encoding").fetchone()[0]
    by_guid = {r["guid"]: r for r in key.values()}
    by_text = {}
    for r in key.values():
        by_text.setdefault(r["text"], []).append(r)
    by_num = {}
    for r in key.values():
        for c in ("date", "date_read", "date_delivered"):
            if r[c]:
                by_num.setdefault(r[c], []).append(r)
    # a carver before --print-where takes it for a speed run: its rows are read from --print
    mode = "--print-where" if "--print-where" in subprocess.run([carve], capture_output=True, text=True).stderr \
        else "--print"
    run = subprocess.run([carve, path, mode], capture_output=True, text=True)
    text = run.stdout
    out, dec, at, where = [], json.JSONDecoder(), 0, ""
    while True:
        while at < len(text) and text[at].isspace():
            at += 1
        if at >= len(text):
            break
        if text[at] == "@":
            nl = text.index("\n", at)
            where, at = text[at + 1:nl], nl + 1
            continue
        j, at = dec.raw_decode(text, at)
        out.append((where, j))
    given = {}
    wrong, junk, live_copies, rows = [], 0, 0, 0
    for n, (where, j) in enumerate(out):
        line = json.dumps(j)
        head, cells = j[0][0], j[1:]
        if len(cells) < 20 or len(cells) > len(COLUMNS):
            continue
        rows += 1
        cut = head.get("CUT", 0)
        vals = []  # (kind, value) per column; None: lost or cut
        for k, c in enumerate(cells):
            lost = ("NULL", "ZERO", "ONE") if k + 1 > cut else ("NULL", "ZERO", "ONE", "STRING")
            if not c or (cut and k + 1 >= cut and next(iter(c)) not in lost):
                vals.append(None)
                continue
            t, v = next(iter(c.items()))
            if t == "STRING":
                s, raw = decode_text(v, enc)
                vals.append(("s", raw))
            elif t == "BLOB":
                vals.append(("b", None))
            elif t == "NULL":
                vals.append(("n", None))
            else:
                vals.append(("i", v))
        # who: by guid, a text, or a date
        cands = []
        g = vals[1]
        if g and g[0] == "s":
            s = g[1].decode(errors="replace") if enc == "UTF-8" else decode_text(base64.b64encode(g[1]), enc)[0]
            if s in by_guid:
                cands.append(by_guid[s])
        t = vals[2] if len(vals) > 2 else None
        if not cands and t and t[0] == "s":
            s = decode_text(base64.b64encode(t[1]), enc)[0]
            cands += by_text.get(s, [])
            if not cands:
                cands += [r for r in key.values() if len(s) >= 8 and r["text"].startswith(s[:max(8, len(s) - 2)])]
        if not cands:
            for k in (15, 16, 17):
                if k < len(vals) and vals[k] and vals[k][0] == "i":
                    cands += by_num.get(vals[k][1], [])
        if not cands:
            junk += 1
            if verbose:
                print(f"junk at {where}: {line[:300]}")
            continue

        def diffs(r):
            d = []
            for k, col in enumerate(COLUMNS):
                if k >= len(vals) or vals[k] is None or k == 0:
                    continue
                kind, v = vals[k]
                want = r[col]
                if col == "attributedBody":
                    ok = kind == "b"
                elif want is None:
                    ok = kind == "n"
                elif isinstance(want, str):
                    w = encode_text(want, enc)
                    ok = kind == "s" and (v == w or (cut == k + 1 and w.startswith(v)))
                else:
                    ok = (kind == "i" and v == want) or (kind == "n" and want == 0 and False)
                if not ok:
                    if kind == "s" and isinstance(want, str):
                        w = encode_text(want, enc)
                        same = next((m for m in range(min(len(v), len(w))) if v[m] != w[m]), min(len(v), len(w)))
                        d.append((col, f"{len(v)} bytes, the row's first {same} then {v[same:same + 24]!r}",
                                  f"{len(w)} bytes"))
                    else:
                        d.append((col, v, want))
            return d

        best = min(cands, key=lambda r: len(diffs(r)))
        d = diffs(best)
        if not best["deleted"]:
            live_copies += 1
            continue
        if d:
            wrong.append((best["ROWID"], cut, d, where))
        else:
            given.setdefault(best["ROWID"], []).append(("cut " if cut else "whole ") + where)
    deleted = [r["ROWID"] for r in key.values() if r["deleted"]]
    whole = sum(1 for i in deleted if any(g.startswith("whole") for g in given.get(i, [])))
    cutn = sum(1 for i in deleted if given.get(i) and not any(g.startswith("whole") for g in given[i]))
    twice = [i for i in deleted if len(given.get(i, [])) > 1]
    missed = [i for i in deleted if i not in given]
    wrong_ids = sorted({w[0] for w in wrong})
    for w in wrong:
        print(f"wrong: row {w[0]} at {w[3]} cut {w[1]}: {w[2]}")
    for i in twice:
        print(f"twice: row {i}: {given[i]}")
    print(f"deleted {len(deleted)}: whole {whole}, cut and marked {cutn}, missed {len(missed)};"
          f" wrong rows {len(wrong)} (ids {wrong_ids}); given more than once {len(twice)} {twice};"
          f" live copies {live_copies}; junk {junk}; message-shaped rows {rows}")
    if verbose:
        print("missed:", missed)
        print("given:", json.dumps({str(k): v for k, v in sorted(given.items())}))


def main():
    a = sys.argv[1:]
    if len(a) >= 2 and a[0] == "make":
        opts = dict(zip(a[2::2], a[3::2]))
        make(a[1], int(opts.get("--page-size", 4096)), opts.get("--encoding", "UTF-8"),
             int(opts.get("--rows", 3300)), int(opts.get("--seed", 1)))
    elif len(a) >= 2 and a[0] == "check":
        carve = a[a.index("--carve") + 1] if "--carve" in a else "build-rel/bench/carve"
        check(a[1], carve, "-v" in a)
    else:
        print(__doc__)
        sys.exit(2)


main()
