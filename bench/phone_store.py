#!/usr/bin/env python3
"""A phone-like message store written by SQLite, and what a carver gives of its deleted rows.

  phone_store.py make DB [--page-size N] [--encoding UTF-8|UTF-16le|UTF-16be] [--rows N] [--seed S]
                 [--history H[,H...]]
      writes DB (message table with a guid TEXT UNIQUE column before the text, handle, chat and
      join tables, indexes on handle and date; short texts with long ones among them, rows
      deleted in bursts between inserts) and DB.key, the answer key: every row written, as JSON,
      with whether it was deleted. Without --history every delete burst is a transaction of its
      own and no row is written twice (the same seed gives the same file as ever). The histories
      a phone's database also has (any together; "all" is every one but wal-open):
        txn       each delete burst also deletes 1-2 long messages and, in the same transaction,
                  inserts a message 1-4 characters shorter for each (it takes the freed pages,
                  which SQLite does not zero); the inserts after it join that transaction; most
                  of those messages are deleted at the next burst
        replace   every insert is INSERT OR REPLACE; 5% of them rewrite an earlier long
                  message's guid (half with its text, half with a text of their own)
        update    read receipts: a long message to me (and 5% of the short ones) is written
                  unread and gets date_read and is_read by an UPDATE 1-40 inserts later; 30% of
                  the long messages get their text rewritten by an UPDATE (edited tail)
        wal       journal_mode=WAL, checkpointed (and the WAL emptied) at the end
        wal-open  journal_mode=WAL, checkpointed at each delete burst only; the last stretch of
                  the history stays in DB-wal beside DB. A carver reads DB alone, so DB.key is
                  the main file's: the rows as the last checkpoint left them
        vacuum    auto_vacuum=INCREMENTAL, an incremental_vacuum step at a third of the bursts
        scripts   texts in Arabic, Japanese, Chinese, Polish, emoji and mixed, and records ending
                  in 1-4 zero bytes (associated_message_type 256, 65536, 2^24 or 2^32 before the
                  last column's NULL: half the long messages, a tenth of the short)
      A row rewritten by an UPDATE keeps its earlier values in the key ("versions", oldest
      first); a row that INSERT OR REPLACE rewrote is a deleted row ("replaced_by").
  phone_store.py check DB [--carve PATH] [-v] [--rows OUT]
      runs `carve DB --print-where` (PATH: the carve tool, build-rel/bench/carve by default) and
      holds every carved row of the message table's shape against the key: deleted rows given
      whole, cut and marked (each value the row's, the cut text a start of the row's), wrong (a
      value that is not the row's, or a cut text that is not a start of it), given more than
      once, missed; live copies and junk. A carved row is right when it is any one version the
      row ever had (the version is said where it is not the last); older versions of live rows
      given are counted apart. Each wrong row is printed with what differs. --rows writes what
      was given of each row and version, every right row with the versions it fits, and the
      wrong rows, as JSON (for grid).
  phone_store.py grid DIR --carve LABEL=PATH --carve LABEL=PATH [...] [--pages 512,1024,...]
                 [--encodings UTF-8,...] [--histories txn,...] [--seeds 1,2] [--rows N] [--jobs N]
      makes the stores of every page size x encoding x history x seed under DIR/stores (kept for
      the next run), checks each with every carve (results kept by the binary's and the checker's
      hash), and prints per store and in total whole, cut and marked, wrong, missed, twice, junk of
      each carve, and the rows the others give less than the first (the base): a row the base gives
      whole or cut for which they give no row as long that fits a version it fits, and every wrong
      row.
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


SCRIPTS = {  # words of the scripts a phone's texts are also in (UTF-16: "好 " is 7d 59 20 00, "ń " 44 01 20 00)
    "arabic": "مرحبا شكرا غدا سأتصل بك لاحقا العشاء جاهز نعم لا أين أنت القطار متأخر".split(),
    "japanese": "東京 駅 今日 明日 ありがとう 電話して 了解 遅れる ごめん 会議 です 好".split(),
    "chinese": "好 你好 明天 谢谢 東京 吃饭 了吗 我们 见面 好的 没问题 火车".split(),
    "polish": "dzień cześć koń jutro ń zażółć gęślą jaźń dziękuję spotkanie pociąg słoń".split(),
    "emoji": "😀 👍 ❤️ 🎉 😂 🙏 🔥 ok see you 😊 🇵🇱".split(),
}
SCRIPTS["mixed"] = WORDS + [w for k in sorted(SCRIPTS) for w in SCRIPTS[k]]
HISTORIES = ("txn", "replace", "update", "wal", "wal-open", "vacuum", "scripts")
ZERO_TAILS = (256, 65536, 1 << 24, 1 << 32)  # 01 00, 01 00 00, 01 00 00 00, 00 01 00 00 00 00


def guid(rnd):
    h = "%032X" % rnd.getrandbits(128)
    return f"{h[:8]}-{h[8:12]}-{h[12:16]}-{h[16:20]}-{h[20:]}"


def text_of(rnd, i, words=WORDS):
    r = rnd.random()
    if r < 0.07:  # long texts: a few pages at small page sizes
        n = rnd.randint(600, 5000)
    elif r < 0.15:
        return rnd.choice(TEMPLATES).format(n=rnd.randint(1000, 99999))
    else:
        n = rnd.randint(8, 260)
    return words_to(rnd, n, words)


def words_to(rnd, n, words=WORDS, t=""):
    size = len(t.encode())
    while size < n:
        w = rnd.choice(words) + " "
        t += w
        size += len(w.encode())
    return t.strip().capitalize()


def is_long(r):
    return len(r["text"].encode()) >= 600


def body_of(rnd, text):
    # the typedstream-like archive the phone keeps beside the text (its bytes hold the text again)
    raw = text.encode()
    return (b"\x04\x0bstreamtyped\x81\xe8\x03\x84\x01@\x84\x84\x84\x12NSAttributedString\x00\x84\x84\x08NSObject"
            b"\x00\x85\x92\x84\x84\x84\x08NSString\x01\x94\x84\x01+" + bytes([min(len(raw), 0x7f)]) + raw[:200]
            + b"\x86\x84\x02iI\x01" + bytes([len(raw) & 0x7f]) + b"\x92\x84\x84\x84\x0cNSDictionary\x00\x94\x84"
            b"\x01i\x01\x92\x84\x96\x96\x1d__kIMMessagePartAttributeName\x86\x92\x84\x84\x84\x08NSNumber\x00\x84"
            b"\x84\x07NSValue\x00\x94\x84\x01*\x84\x99\x99\x00\x86\x86\x86")


def message_of(rnd, text, h, svc, chat, date, from_me):
    return {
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


def copy_row(r):
    c = dict(r)
    if "versions" in c:
        c["versions"] = [dict(v) for v in c["versions"]]
    return c


def make(path, page_size, encoding, rows, seed, history=()):
    history = set(history)
    for p in (path, path + "-journal", path + ".key", path + "-wal", path + "-shm"):
        if os.path.exists(p):
            os.remove(p)
    rnd = random.Random(seed)
    hrnd = random.Random(seed * 1000003 + 17)  # the histories' own choices: `rnd` draws as it always did
    wal = "wal" in history or "wal-open" in history
    db = sqlite3.connect(path, isolation_level=None)
    db.execute(f"PRAGMA page_size={page_size}")
    if "vacuum" in history:
        db.execute("PRAGMA auto_vacuum=INCREMENTAL")
    db.execute(f"PRAGMA encoding='{encoding}'")
    db.execute("PRAGMA secure_delete=OFF")
    db.execute("PRAGMA synchronous=OFF")  # no waiting on the disk: the file's bytes are the same
    if wal:
        db.execute("PRAGMA journal_mode=WAL")
        if "wal-open" in history:
            db.execute("PRAGMA wal_autocheckpoint=0")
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
    cols = COLUMNS[1:]
    insert = ("INSERT OR REPLACE" if "replace" in history else "INSERT") + \
        f" INTO message ({','.join(cols)}) VALUES ({','.join('?' * len(cols))})"
    pending = []  # (after insert i, what, rowid, value): UPDATEs to come
    retakers = []  # messages written into pages freed in their own transaction
    long_ids = set()
    main_file = None  # wal-open: the key as the last checkpoint left the main file
    counts = {"rewritten": 0, "updated": 0, "retakers": 0, "vacuum steps": 0}

    def add(row, chat):
        if "scripts" in history and row["associated_message_type"] == 0 and \
                hrnd.random() < (0.5 if is_long(row) else 0.1):
            row["associated_message_type"] = hrnd.choice(ZERO_TAILS)
        rowid = db.execute(insert, [row[c] for c in cols]).lastrowid
        db.execute("INSERT INTO chat_message_join VALUES (?,?,?)", (chat, rowid, row["date"]))
        row["ROWID"] = rowid
        row["chat"] = chat
        row["deleted"] = False
        key[rowid] = row
        if is_long(row):
            long_ids.add(rowid)
        return rowid

    def update(r, changes):
        r.setdefault("versions", []).append({c: r[c] for c in cols})
        r.update(changes)
        db.execute(f"UPDATE message SET {', '.join(c + '=?' for c in changes)} WHERE ROWID=?",
                   list(changes.values()) + [r["ROWID"]])
        counts["updated"] += 1

    db.execute("BEGIN")
    while i < rows:
        i += 1
        chat = rnd.randint(1, 30)
        h, svc = handles[chat - 1]
        date += rnd.randint(1, 4000) * 10**9 + rnd.randint(0, 10**9)
        if sent_before and rnd.random() < 0.02:
            text = rnd.choice(sent_before)  # the same text sent twice
        else:
            text = text_of(rnd, i, SCRIPTS.get(hrnd.choice(sorted(SCRIPTS) + ["latin"] * 2), WORDS)
                           if "scripts" in history and hrnd.random() < 0.8 else WORDS)
            sent_before.append(text)
        from_me = rnd.randint(0, 1)
        row = message_of(rnd, text, h, svc, chat, date, from_me)
        replaced = None
        if "replace" in history and hrnd.random() < 0.05:
            longs = [r for r in key.values() if r["ROWID"] in long_ids and not r["deleted"]]
            if longs:  # the phone writes an earlier message again by its guid
                replaced = hrnd.choice(longs)
                row["guid"] = replaced["guid"]
                if hrnd.random() < 0.5:
                    row["text"], row["attributedBody"] = replaced["text"], replaced["attributedBody"]
                db.execute("DELETE FROM chat_message_join WHERE message_id=?", (replaced["ROWID"],))
        receipt = None
        if "update" in history and not from_me and (is_long(row) or hrnd.random() < 0.05):
            receipt = row["date_read"]  # read later: written unread, a receipt sets it
            row["date_read"], row["is_read"] = 0, 0
        rowid = add(row, chat)
        if replaced:
            replaced["deleted"] = True
            replaced["replaced_by"] = rowid
            row["replaces"] = replaced["ROWID"]
            counts["rewritten"] += 1
        if receipt is not None:
            pending.append((i + hrnd.randint(1, 40), "read", rowid, receipt))
        if "update" in history and is_long(row) and hrnd.random() < 0.3:
            pending.append((i + hrnd.randint(1, 60), "edit", rowid, None))
        for p in [p for p in pending if p[0] <= i]:
            pending.remove(p)
            r = key[p[2]]
            if r["deleted"]:
                continue
            if p[1] == "read":
                update(r, {"date_read": p[3], "is_read": 1})
            else:  # the text's tail rewritten, up to 300 bytes shorter or longer
                t = r["text"][:hrnd.randint(len(r["text"]) // 3, len(r["text"]) * 2 // 3)]
                t = words_to(hrnd, max(600, len(r["text"].encode()) + hrnd.randint(-300, 300)),
                             SCRIPTS["mixed"] if "scripts" in history else WORDS, t + " ")
                update(r, {"text": t, "attributedBody": body_of(hrnd, t)})
        # deletions in bursts: a conversation's recent messages, or a run of the newest ones
        if i % 150 == 0:
            db.execute("COMMIT")
            if "wal-open" in history:
                db.execute("PRAGMA wal_checkpoint(TRUNCATE)").fetchall()
                main_file = {k: copy_row(r) for k, r in key.items()}
            if "vacuum" in history and hrnd.random() < 0.35:
                db.execute(f"PRAGMA incremental_vacuum({hrnd.choice((5, 20, 100, 0))})").fetchall()
                counts["vacuum steps"] += 1
            live = [r for r in key.values() if not r["deleted"]]
            if rnd.random() < 0.5:
                c = rnd.randint(1, 30)
                victims = [r["ROWID"] for r in live if r["chat"] == c][-rnd.randint(3, 25):]
            else:
                start = rnd.randint(max(1, rowid - 400), rowid)
                victims = [r["ROWID"] for r in live if start <= r["ROWID"] < start + rnd.randint(5, 40)]
            long_victims = []
            if "txn" in history:
                longs = [r["ROWID"] for r in live if r["ROWID"] in long_ids and r["ROWID"] not in victims]
                long_victims = hrnd.sample(longs, min(len(longs), hrnd.randint(1, 2)))
                victims += long_victims + [v for v in retakers if not key[v]["deleted"] and v not in victims
                                           and hrnd.random() < 0.7]
                retakers = []
            db.execute("BEGIN")
            for v in victims:
                db.execute("DELETE FROM chat_message_join WHERE message_id=?", (v,))
                db.execute("DELETE FROM message WHERE ROWID=?", (v,))
                key[v]["deleted"] = True
            if "txn" in history:
                # in the same transaction, a message a little shorter takes each long one's pages; the
                # inserts after it join the transaction
                for v in long_victims:
                    r = key[v]
                    chat = hrnd.randint(1, 30)
                    h, svc = handles[chat - 1]
                    date += hrnd.randint(1, 600) * 10**9
                    unit = 1 if encoding == "UTF-8" else 2  # its text 1-4 characters (2-8 bytes) shorter
                    want = len(encode_text(r["text"], encoding)) // unit - hrnd.randint(2 // unit, 8 // unit)
                    t = words_to(hrnd, want, WORDS)[:want]
                    retakers.append(add(message_of(hrnd, t, h, svc, chat, date, hrnd.randint(0, 1)), chat))
                    counts["retakers"] += 1
            else:
                db.execute("COMMIT")
                db.execute("BEGIN")
    db.execute("COMMIT")
    if "wal-open" in history:
        # the main file as the last checkpoint left it, the WAL beside it (closing would checkpoint it)
        for p in ("", "-wal"):
            with open(path + p, "rb") as f, open(path + p + ".left", "wb") as g:
                g.write(f.read())
        db.close()
        for p in ("", "-wal"):
            os.replace(path + p + ".left", path + p)
        if os.path.exists(path + "-shm"):
            os.remove(path + "-shm")
        key = main_file or {}
    else:
        if wal:
            db.execute("PRAGMA wal_checkpoint(TRUNCATE)").fetchall()
        db.close()
    with open(path + ".key", "w") as f:
        for r in key.values():
            r = dict(r)
            r["attributedBody"] = base64.b64encode(r["attributedBody"]).decode()
            if "versions" in r:
                r["versions"] = [dict(v, attributedBody=base64.b64encode(v["attributedBody"]).decode())
                                 for v in r["versions"]]
            f.write(json.dumps(r) + "\n")
    n = sum(r["deleted"] for r in key.values())
    print(f"wrote {path} ({len(key)} messages, {n} deleted; key in {path}.key)" + (
        "" if not history else " history " + ",".join(sorted(history)) + ": " +
        ", ".join(f"{v} {k}" for k, v in counts.items() if v) +
        (f"; DB-wal holds the history after the last checkpoint" if "wal-open" in history else "")))


def decode_text(b64, enc):
    raw = base64.b64decode(b64)
    return raw.decode({"UTF-16le": "utf-16-le", "UTF-16be": "utf-16-be"}.get(enc, "utf-8"), errors="replace"), raw


def encode_text(s, enc):
    return s.encode({"UTF-16le": "utf-16-le", "UTF-16be": "utf-16-be"}.get(enc, "utf-8"))


def store_encoding(path):
    # from the header (opening DB with SQLite would checkpoint a WAL left beside it)
    with open(path, "rb") as f:
        head = f.read(60)
    return {2: "UTF-16le", 3: "UTF-16be"}.get(int.from_bytes(head[56:60], "big"), "UTF-8")


def variants_of(r):
    # every version the row had, oldest first: an UPDATE leaves the earlier one's bytes in freed space
    vs = r.get("versions", [])
    out = []
    for n, v in enumerate(vs + [r]):
        x = dict(r)
        x.update(v)
        x["attributedBody"] = v["attributedBody"] if n == len(vs) else base64.b64decode(v["attributedBody"])
        x["v"], x["nv"] = n, len(vs) + 1
        # the deleted bytes: a deleted row's every version, a live row's earlier ones
        x["freed"] = r["deleted"] or n < len(vs)
        x["rewritten"] = x["nv"] > 1 or "replaced_by" in r or "replaces" in r
        out.append(x)
    return out


def item_name(x):
    return str(x["ROWID"]) if x["nv"] == 1 else f"{x['ROWID']}.v{x['v']}"


def check_store(path, carve, verbose=False):
    """What carve gives of DB, held against DB.key: a dict of tallies, items and wrong rows."""
    key = {}
    with open(path + ".key") as f:
        for line in f:
            r = json.loads(line)
            r["attributedBody"] = base64.b64decode(r["attributedBody"])
            key[r["ROWID"]] = r
    enc = store_encoding(path)
    variants = [x for r in key.values() for x in variants_of(r)]
    by_guid = {}
    for x in variants:
        by_guid.setdefault(x["guid"], []).append(x)
    by_text = {}
    for x in variants:
        by_text.setdefault(x["text"], []).append(x)
    by_num = {}
    for x in variants:
        for c in ("date", "date_read", "date_delivered"):
            if x[c]:
                by_num.setdefault(x[c], []).append(x)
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
    given, lengths, fitting = {}, {}, []
    wrong, junk, live_copies, rows, lines = [], 0, 0, 0, []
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
            cands += by_guid.get(s, [])
        t = vals[2] if len(vals) > 2 else None
        if not cands and t and t[0] == "s":
            s = decode_text(base64.b64encode(t[1]), enc)[0]
            cands += by_text.get(s, [])
            if not cands:
                cands += [x for x in variants if len(s) >= 8 and x["text"].startswith(s[:max(8, len(s) - 2)])]
        if not cands:
            for k in (15, 16, 17):
                if k < len(vals) and vals[k] and vals[k][0] == "i":
                    cands += by_num.get(vals[k][1], [])
        if not cands:
            junk += 1
            if verbose:
                lines.append(f"junk at {where}: {line[:300]}")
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

        # of a rewritten row's versions that fit alike, a freed one, then one not given yet (a row written
        # once keeps the first that fits, as ever)
        best = min(cands, key=lambda x: (len(diffs(x)), x["rewritten"] and not x["freed"],
                                         x["rewritten"] and item_name(x) in given))
        d = diffs(best)
        if not best["freed"]:
            live_copies += 1
            continue
        name = item_name(best)
        if d:
            wrong.append((best["ROWID"], cut, d, where, name))
        else:
            given.setdefault(name, []).append(("cut " if cut else "whole ") + where)
            cv = vals[cut - 1] if 0 < cut <= len(vals) else None
            size = [1 << 30, 0] if not cut else [cut, len(cv[1]) if cv and cv[0] == "s" else 0]
            if name not in lengths or size > lengths[name][0]:
                lengths[name] = (size, where)
            # every freed version the row is as right a copy of (a text cut within the start two
            # versions share fits both): which one it is named by depends on the order rows come in
            fitting.append({"fits": sorted({item_name(x) for x in cands if x["freed"] and not diffs(x)}),
                            "len": size, "where": where})
    deleted = [r["ROWID"] for r in key.values() if r["deleted"]]
    names = {r["ROWID"]: [item_name(x) for x in variants_of(r)] for r in key.values()}
    older = [nm for r in key.values() if not r["deleted"] for nm in names[r["ROWID"]][:-1]]

    def got(i):  # what a deleted row's versions gave
        return [g for nm in names[i] for g in given.get(nm, [])]

    whole = sum(1 for i in deleted if any(g.startswith("whole") for g in got(i)))
    cutn = sum(1 for i in deleted if got(i) and not any(g.startswith("whole") for g in got(i)))
    as_older = sum(1 for i in deleted if any(given.get(nm) for nm in names[i][:-1]))
    twice = [nm for i in deleted for nm in names[i] if len(given.get(nm, [])) > 1] + \
        [nm for nm in older if len(given.get(nm, [])) > 1]
    missed = [i for i in deleted if not got(i)]
    res = {
        "deleted": len(deleted), "whole": whole, "cut": cutn, "missed": len(missed), "wrong": len(wrong),
        "twice": len(twice), "live copies": live_copies, "junk": junk, "rows": rows, "as older": as_older,
        "older": len(older), "older whole": sum(1 for nm in older if any(g.startswith("whole") for g in given.get(nm, []))),
        "older cut": sum(1 for nm in older if given.get(nm) and not any(g.startswith("whole") for g in given[nm])),
        "items": {nm: {"st": "whole" if s[0][0] == 1 << 30 else "cut", "len": s[0], "where": s[1]}
                  for nm, s in lengths.items()},
        "wrong rows": [{"row": w[4], "cut": w[1], "where": w[3], "diffs": repr(w[2])} for w in wrong],
        "right rows": fitting}
    for w in wrong:
        lines.append(f"wrong: row {w[4]} at {w[3]} cut {w[1]}: {w[2]}")
    for nm in twice:
        lines.append(f"twice: row {nm}: {given[nm]}")
    wrong_ids = sorted({w[0] for w in wrong})
    lines.append(f"deleted {len(deleted)}: whole {whole}, cut and marked {cutn}, missed {len(missed)};"
                 f" wrong rows {len(wrong)} (ids {wrong_ids}); given more than once {len(twice)}"
                 f" {[int(nm) if nm.isdigit() else nm for nm in twice]};"
                 f" live copies {live_copies}; junk {junk}; message-shaped rows {rows}")
    if any(r.get("versions") or "replaced_by" in r for r in key.values()):
        rewritten = [i for i in deleted if "replaced_by" in key[i]]
        res["replaced"] = len(rewritten)
        res["replaced given"] = sum(1 for i in rewritten if got(i))
        lines.append(f"rows written more than once: {len(rewritten)} deleted rows that INSERT OR REPLACE rewrote"
                     f" (given: {res['replaced given']}); {as_older} deleted rows given by an earlier version;"
                     f" earlier versions of live rows {len(older)}: whole {res['older whole']},"
                     f" cut and marked {res['older cut']}")
    if verbose:
        lines.append(f"missed: {missed}")
        lines.append("given: " + json.dumps({nm: given[nm] for nm in sorted(given, key=lambda s: (int(s.split('.')[0]), s))}))
    res["lines"] = lines
    return res


def check(path, carve, verbose, rows_out=None):
    res = check_store(path, carve, verbose)
    print("\n".join(res.pop("lines")))
    if rows_out:
        with open(rows_out, "w") as f:
            json.dump(res, f)


def history_list(name):
    if name == "plain":
        return []
    if name == "all":
        return [h for h in HISTORIES if h != "wal-open"]
    hs = name.split(",")
    for h in hs:
        if h not in HISTORIES:
            sys.exit(f"unknown history {h} (known: {', '.join(HISTORIES)}, all, plain)")
    return hs


def store_command(name, ps, enc, seed, hist, rows):
    return (f"bench/phone_store.py make {name}.db --page-size {ps} --encoding {enc} --seed {seed} --rows {rows}"
            + (f" --history {hist.replace('+', ',')}" if hist != "plain" else ""))


def grid_job(job):
    folder, name, ps, enc, seed, hist, rows, carves = job
    db = os.path.join(folder, "stores", name + ".db")
    command = store_command(name, ps, enc, seed, hist, rows)
    stamp = db + ".made"
    if not (os.path.exists(stamp) and open(stamp).read() == command):
        with open(os.devnull, "w") as quiet:
            old, sys.stdout = sys.stdout, quiet
            try:
                make(db, ps, enc, rows, seed, history_list(hist.replace("+", ",")))
            finally:
                sys.stdout = old
        with open(stamp, "w") as f:
            f.write(command)
    out = {}
    for label, carve, digest in carves:
        kept = os.path.join(folder, "results", digest, name + ".json")
        if os.path.exists(kept):
            with open(kept) as f:
                out[label] = json.load(f)
            continue
        res = check_store(db, carve)
        res.pop("lines")
        os.makedirs(os.path.dirname(kept), exist_ok=True)
        with open(kept + ".part", "w") as f:
            json.dump(res, f)
        os.replace(kept + ".part", kept)
        out[label] = res
    return name, command, out


GUIDS = {}


def guid_places(db, name):
    """PAGE:OFFSET of each place the row's guid stands in DB (a carver without --print-where says none)."""
    if db not in GUIDS:
        with open(db + ".key") as f:
            GUIDS[db] = {r["ROWID"]: r["guid"] for r in map(json.loads, f)}
    g = GUIDS[db][int(name.replace("/", ".").split(".")[0])]  # a name, or names joined by "/"
    with open(db, "rb") as f:
        data = f.read()
    ps = int.from_bytes(data[16:18], "big")
    ps = 65536 if ps == 1 else ps
    want, at, out = encode_text(g, store_encoding(db)), -1, []
    while True:
        at = data.find(want, at + 1)
        if at < 0:
            return " ".join(out) or "nowhere"
        out.append(f"{at // ps + 1}:{at % ps}")


def regressions(base, target):
    """Rows the target gives less than the base: whole -> not whole, cut -> shorter or missing."""
    if "right rows" in base and "right rows" in target:
        return regressions_by_rows(base, target)
    out = []
    for nm, b in base["items"].items():
        t = target["items"].get(nm)
        if b["st"] == "whole" and (not t or t["st"] != "whole"):
            out.append((nm, b, t))
        elif b["st"] == "cut" and (not t or (t["st"] == "cut" and t["len"] < b["len"])):
            out.append((nm, b, t))
    return sorted(out, key=lambda x: int(x[0].split(".")[0]))


def regressions_by_rows(base, target):
    """Rows the target gives less than the base, however the versions that fit a row alike were named
    (a text cut within the start two versions share fits both; the order rows come in names them):
    each right row of the base needs a right row in the target that fits a version it fits and gives
    as much (whole, or cut no earlier: its values then hold the base row's)."""
    out, seen = [], set()
    for r in sorted(base["right rows"], key=lambda r: r["len"], reverse=True):
        fits = set(r["fits"])
        k = (tuple(r["fits"]), tuple(r["len"]))
        if k in seen or any(h["len"] >= r["len"] and fits & set(h["fits"]) for h in target["right rows"]):
            continue
        seen.add(k)
        best = max((h for h in target["right rows"] if fits & set(h["fits"])), key=lambda h: h["len"], default=None)
        t = best and {"st": "whole" if best["len"][0] == 1 << 30 else "cut", "len": best["len"], "where": best["where"]}
        out.append(("/".join(r["fits"]), {"st": "whole" if r["len"][0] == 1 << 30 else "cut", "len": r["len"],
                                          "where": r["where"]}, t))
    return sorted(out, key=lambda x: int(x[0].replace("/", ".").split(".")[0]))


def grid(folder, carves, pages, encodings, histories, seeds, rows, jobs):
    import hashlib, multiprocessing
    kept = []
    with open(os.path.abspath(__file__), "rb") as f:
        checker = hashlib.sha1(f.read()).hexdigest()[:6]  # results are kept per carve binary and per checker
    for label, path in carves:
        with open(path, "rb") as f:
            kept.append((label, os.path.abspath(path), hashlib.sha1(f.read()).hexdigest()[:12] + "-" + checker))
    os.makedirs(os.path.join(folder, "stores"), exist_ok=True)
    todo = [(folder, f"{h}-{ps}-{enc}-s{s}", ps, enc, s, h, rows, kept)
            for h in histories for ps in pages for enc in encodings for s in seeds]
    todo.sort(key=lambda j: -j[2])  # the large pages first: they take longest to write
    with multiprocessing.Pool(jobs) as pool:
        done = {name: (command, out) for name, command, out in pool.imap_unordered(grid_job, todo)}
    labels = [k[0] for k in kept]
    fields = ("whole", "cut", "wrong", "missed", "twice", "junk")
    print("store" + "".join(f" | {lb}: whole cut wrong missed twice junk" for lb in labels)
          + "".join(f" | regressed in {lb}" for lb in labels[1:]))
    totals, by_history, regressed = {}, {}, []
    for j in todo:
        name, hist = j[1], j[5]
        command, out = done[name]
        line = name
        for lb in labels:
            r = out[lb]
            line += " | " + " ".join(str(r[f]) for f in fields)
            for f in fields + ("deleted", "older", "older whole", "older cut", "as older"):
                totals.setdefault(lb, {}).setdefault(f, 0)
                totals[lb][f] += r[f]
                by_history.setdefault((hist, lb), {}).setdefault(f, 0)
                by_history[(hist, lb)][f] += r[f]
        for lb in labels[1:]:
            reg = regressions(out[labels[0]], out[lb])
            line += f" | {len(reg)}"
            regressed += [(lb, name, command, nm, b, t) for nm, b, t in reg]
            by_history[(hist, lb)]["regressed"] = by_history[(hist, lb)].get("regressed", 0) + len(reg)
            totals[lb]["regressed"] = totals[lb].get("regressed", 0) + len(reg)
        print(line)
    print(f"\ntotals ({len(todo)} stores; deleted rows {totals[labels[0]]['deleted']};"
          f" earlier versions of live rows {totals[labels[0]]['older']})")
    print("history | carve | whole | cut and marked | wrong | missed | twice | junk | earlier versions of live rows"
          " whole / cut | deleted rows given as an earlier version | regressed against " + labels[0])
    for key in [(h, lb) for h in histories for lb in labels] + [("total", lb) for lb in labels]:
        r = totals[key[1]] if key[0] == "total" else by_history[key]
        print(f"{key[0]} | {key[1]} | " + " | ".join(str(r[f]) for f in fields)
              + f" | {r['older whole']} / {r['older cut']} | {r['as older']} | {r.get('regressed', '-')}")
    print()
    for lb, name, command, nm, b, t in regressed:
        tgt = "not given" if not t else f"{t['st']} {t['len']} @{t['where']}"
        print(f"regressed in {lb}: {name} row {nm}: {labels[0]} {b['st']} {b['len']} @{b['where']} -> {tgt};"
              f" its guid at {guid_places(os.path.join(folder, 'stores', name + '.db'), nm)}   ({command})")
    for lb in labels:
        for j in todo:
            command, out = done[j[1]]
            base_wrong = {(w["row"], w["where"]) for w in out[labels[0]]["wrong rows"]}
            for w in out[lb]["wrong rows"]:
                # a base without --print-where says no place: the row alone tells then
                new = "" if lb == labels[0] or (w["row"], w["where"]) in base_wrong or (w["row"], "") in base_wrong \
                    else " (new)"
                print(f"wrong in {lb}{new}: {j[1]} row {w['row']} @{w['where']} cut {w['cut']}: {w['diffs']}"
                      f"   ({command})")


def main():
    a = sys.argv[1:]
    if len(a) >= 2 and a[0] == "make":
        opts = dict(zip(a[2::2], a[3::2]))
        make(a[1], int(opts.get("--page-size", 4096)), opts.get("--encoding", "UTF-8"),
             int(opts.get("--rows", 3300)), int(opts.get("--seed", 1)), history_list(opts.get("--history", "plain")))
    elif len(a) >= 2 and a[0] == "check":
        carve = a[a.index("--carve") + 1] if "--carve" in a else "build-rel/bench/carve"
        check(a[1], carve, "-v" in a, a[a.index("--rows") + 1] if "--rows" in a else None)
    elif len(a) >= 2 and a[0] == "grid":
        carves = [tuple(a[k + 1].split("=", 1)) for k in range(2, len(a) - 1) if a[k] == "--carve"]
        opts = {a[k]: a[k + 1] for k in range(2, len(a) - 1) if a[k] != "--carve"}
        if len(carves) < 1 or any(len(c) != 2 for c in carves):
            sys.exit("grid: --carve LABEL=PATH, the first the base")
        grid(a[1], carves, [int(p) for p in opts.get("--pages", "512,1024,4096,8192,65536").split(",")],
             opts.get("--encodings", "UTF-8,UTF-16le,UTF-16be").split(","),
             opts.get("--histories", "txn,replace,update,wal-open,vacuum,scripts,all").split(","),
             [int(s) for s in opts.get("--seeds", "1,2").split(",")], int(opts.get("--rows", 2000)),
             int(opts.get("--jobs", 4)))
    else:
        print(__doc__)
        sys.exit(2)


main()
