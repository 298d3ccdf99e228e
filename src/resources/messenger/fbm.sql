-- The Messenger database: a Facebook download converted once, carried in VMSB archives
-- as "fbmt.db". The build makes the empty database from this file and keeps it, zipped
-- with the template passphrase, among the application's resources as "fbm.zip".
-- Columns are read by name only; "id" is each table's row id.

CREATE TABLE configs (
  key TEXT,
  value TEXT
);

CREATE TABLE threads (
  id INTEGER PRIMARY KEY,
  v INTEGER,
  backuptype INTEGER,
  is_still_participant INTEGER,
  thread_path TEXT,
  participants TEXT,
  title TEXT,
  image TEXT,
  joinable_mode TEXT,
  participantslist TEXT,
  lasttimestamp INTEGER DEFAULT 0,
  lastmessageid INTEGER DEFAULT 0
);

CREATE TABLE messages (
  id INTEGER PRIMARY KEY,
  v INTEGER,
  thread_id INTEGER,
  backuptype INTEGER,
  timestamp INTEGER,
  participant_index INTEGER,
  direction INTEGER,
  content TEXT,
  mmsids TEXT,
  reactionids TEXT
);

CREATE TABLE mms (
  id INTEGER PRIMARY KEY,
  v INTEGER,
  backuptype INTEGER,
  type TEXT,
  content TEXT
);
