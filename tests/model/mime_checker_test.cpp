/*
 * Checks TMimeChecker, which sorts attachments into message kinds and translates between
 * extensions, MIME types and descriptions. A stored MIME type decides first; without one, the
 * extension is looked up in the checker's own table and then in the system's MIME database.
 * Results come back through reference parameters, with a return value telling whether anything
 * could be decided. The tests go through the one shared instance, which must therefore give the
 * same answers whatever ran before and from several threads at once.
 */
#include "model/mime_checker.h"

#include <QSet>
#include <QStringList>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>

using namespace velmor;

TEST(MimeChecker, TableHoldsEveryListedExtensionOnce)
{
    // Every extension the attachment table has always listed, in its order; asf, cpt and rm
    // are listed twice (367 names, 364 keys).
    const QStringList listed = QString::fromLatin1(
        "aac, aif, aifc, aiff, amr, au, gsm, kar, m3u, m4a, mid, midi, mpega, mp2, mp3, mpga, pls, qcp, ra, "
        "ram, rm, sd2, sid, snd, wav, wax, wma, mjf, caf, art, bmp, cdr, cdt, cpt, djv, djvu, gif, heic, "
        "heif, dng, ief, ico, jng, jpeg, jpe, jpg, webp, pat, pcx, pbm, pgm, pict, png, pnm, pntg, ppm, psd, "
        "qtif, ras, rf, rgb, rp, sgi, svg, svgz, targa, tif, tiff, wbmp, xbm, xpm, xwd, thumb, 323, xml, "
        "uls, txt, rtx, wsc, rt, htt, htc, vcf, asf, asx, avi, dl, dv, flc, fli, gl, lsf, lsx, mng, mp4, "
        "m4v, mpeg, mpa, mpe, mpg, moov, mov, mxu, qt, qtc, rv, ivf, wm, wmp, wmv, wmx, wvx, rms, movie, "
        "3gp, 3gpp, pkpass, 7z, a, aab, aam, aas, abw, ace, ai, alz, ani, arj, asf, bat, bcpio, boz, bz, "
        "bz2, cab, cat, ccn, cco, cdf, cer, chm, chrt, cil, class, com, clp, cpio, cpt, cqk, crd, crl, csh, "
        "dar, dbf, dcr, deb, dir, dist, distz, dll, dmg, doc, dot, dvi, dxr, ebk, eps, evy, exe, fdf, fif, "
        "flm, fml, gzip, gnumeric, gtar, gz, hdf, hlp, hpf, hqx, hta, ims, ins, iii, iso, jar, karbon, kfo, "
        "kon, kpr, kpt, kwd, kwt, latex, lha, lcc, lrm, lz, lzh, lzma, lzo, lzx, m13, m14, mpp, mvb, man, "
        "mdb, me, ms, msi, mpkg, mny, nix, o, oda, odb, odc, odf, odg, odi, odm, odp, ods, ogg, odt, otg, "
        "oth, otp, ots, ott, p10, p12, p7b, p7m, p7r, p7s, package, pfr, pkg, pdf, pko, pl, pnq, pot, pps, "
        "ppt, ppz, ps, pub, qpw, qtl, rar, rdf, rjs, rm, rmf, rmp, rmx, rnx, rpm, rsml, rtsp, rss, scm, ser, "
        "scd, sda, sdc, sdd, sdp, setpay, setreg, sh, shar, shw, sit, sitx, skd, skm, skp, skt, smf, smi, "
        "smil, spl, ssm, sst, stc, std, sti, stl, stw, svi, sv4cpio, sv4crc, swf, swf1, sxc, sxi, sxm, sxw, "
        "sxg, t, tar, tcl, tex, texi, texinfo, tbz, tbz2, tgz, tlz, tr, trm, troff, tsp, torrent, ttz, txz, "
        "udeb, uin, urls, ustar, vcd, vor, vsl, wcm, wb1, wb2, wb3, wdb, wks, wmd, wms, wmz, wp5, wpd, wpl, "
        "wps, wri, xfdf, xls, xlb, xpi, xps, xsd, xul, z, zoo, zip, wml, wmlc, wmls, wmlsc, css, js, htm, "
        "html, ls, mocha, shtml, sgm, sgml, vcs, pages")
                                   .split(QStringLiteral(", "));
    // Both counts check the list typed above before it is used to judge the table: 367 entries
    // less the three repeats leave 364.
    ASSERT_EQ(listed.size(), 367);
    const QSet<QString> distinct(listed.begin(), listed.end());
    EXPECT_EQ(distinct.size(), 364);

    const auto& table = TMimeChecker::sharedInstance()->FExtMIME();
    EXPECT_EQ(table.size(), 364);
    // The two loops compare in both directions. This one finds listed extensions that are missing
    // or have an empty type, the next finds table keys that nobody listed.
    for (const QString& ext : listed)
        EXPECT_FALSE(table.value(ext).isEmpty()) << ext.toStdString();
    for (auto it = table.begin(); it != table.end(); ++it)
        EXPECT_TRUE(distinct.contains(it.key())) << "not listed: " << it.key().toStdString();
    // The twice-listed extensions keep a value that gives them the same kind either way.
    for (const char* twice : {"asf", "cpt", "rm"}) {
        // Starts as a kind that is not expected, so the check below passes only if the call really
        // wrote its result.
        MessageTypeFlag kind = MessageTypeText;
        QString ext1, ext2;
        EXPECT_TRUE(TMimeChecker::sharedInstance()->GetMimeTypeDetails(QStringLiteral("x.") + twice, {}, kind, ext1, ext2));
        EXPECT_EQ(kind, MessageTypeFile) << twice;
    }
}

// The stored type outranks the name: "CL.loc.vcf" is a location because of its type, while
// "card.vcf" without one is a contact. The same sound can differ by route, as audio/mpeg gives
// audio but "a.mp3" with no type gives a file. Type comparison ignores case.
TEST(MimeChecker, ClassifiesByTypeOrByExtension)
{
    struct Case {
        QString name;
        QString mime;
        MessageTypeFlag kind;
        // The extension to use, with its dot, which may differ from the one in the name:
        // "scan.TIF" gives ".tiff" and "clip.qt" gives ".mov". For an unknown type it is taken
        // from the name, so "README" yields a bare ".", and "dir/backup.tar.gz" yields only the
        // last part, ".gz".
        QString ext1;
        // A second accepted spelling, filled in these rows only for JPEG and 3GPP and empty
        // otherwise.
        QString ext2;
        // False only for an empty name with no type or an unknown one; the kind is then
        // MessageTypeUndetermined. A name without a known extension still succeeds as a file.
        bool ok;
    } cases[] = {
        // Stored types, compared after lower-casing.
        {"IMG_1.JPG", "IMAGE/JPEG", MessageTypeImage, ".jpg", ".jpeg", true},
        {"IMG_2.HEIC", "image/heic", MessageTypeImage, ".heic", "", true},
        {"a", "image/heif-sequence", MessageTypeImage, ".heif", "", true},
        {"a", "image/tiff", MessageTypeImage, ".tiff", "", true},
        {"Audio Message.caf", "application/audio-message", MessageTypeAudio, ".amr", "", true},
        {"a", "audio/mp4", MessageTypeAudio, ".m4a", "", true},
        {"a", "audio/mpeg", MessageTypeAudio, ".mp3", "", true},
        {"a", "video/3gpp", MessageTypeVideo, ".3gp", ".3gpp", true},
        {"a", "text/vcard", MessageTypeContact, ".vcf", "", true},
        {"CL.loc.vcf", "text/x-vlocation", MessageTypeLocation, ".vcf", "", true},
        {"a", "application/sdoc", MessageTypeFile, ".sdocx", "", true},
        {"a", "application/x-diskcopy", MessageTypeFile, ".dmg", "", true},
        {"notes", "text/plain", MessageTypeFile, "", "", true},
        // An unknown type is a file saved under the name's own extension.
        {"report.bin", "application/octet-stream", MessageTypeFile, ".bin", "", true},
        {"README", "application/octet-stream", MessageTypeFile, ".", "", true},
        {"", "application/octet-stream", MessageTypeUndetermined, "", "", false},
        // No stored type: the table decides, including its deliberate oddities.
        {"a.mp3", "", MessageTypeFile, ".mp3", "", true},
        {"voice.m4a", "", MessageTypeFile, ".m4a", "", true},
        {"photo.thumb", "", MessageTypeImage, ".jpg", ".jpeg", true},
        {"scan.TIF", "", MessageTypeImage, ".tiff", "", true},
        {"clip.MOV", "", MessageTypeVideo, ".mov", "", true},
        {"clip.qt", "", MessageTypeVideo, ".mov", "", true},
        {"Audio.amr", "", MessageTypeAudio, ".amr", "", true},
        {"memo.caf", "", MessageTypeAudio, ".caf", "", true},
        {"card.vcf", "", MessageTypeContact, ".vcf", "", true},
        {"event.vcs", "", MessageTypeLocation, ".vcs", "", true},
        {"page.htm", "", MessageTypeFile, ".html", "", true},
        {"ticket.pkpass", "", MessageTypeFile, ".pkpass", "", true},
        {"picture.bmp", "", MessageTypeFile, ".bmp", "", true},
        {"film.mpg", "", MessageTypeFile, ".mpg", "", true},
        {"dir/backup.tar.gz", "", MessageTypeFile, ".gz", "", true},
        // Not in the table: the system's MIME database answers.
        {"Budget.docx", "", MessageTypeFile, ".docx", "", true},
        // Nothing known at all.
        {"x.pluginPayloadAttachment", "", MessageTypeImage, "", "", true},
        {"strange.zzqqxx", "", MessageTypeFile, "", "", true},
        {"noextension", "", MessageTypeFile, "", "", true},
        {"", "", MessageTypeUndetermined, "", "", false},
        {"", QString(), MessageTypeUndetermined, "", "", false},
    };
    const TMimeChecker* checker = TMimeChecker::sharedInstance();
    for (const Case& c : cases) {
        // Names the row in any failure reported below, up to the end of this pass of the loop.
        SCOPED_TRACE((c.name + " | " + c.mime).toStdString());
        MessageTypeFlag kind = MessageTypeText;
        // The call must overwrite both strings, even when it returns false. A value left alone
        // would show up as "stale" where an empty one is expected.
        QString ext1 = "stale";
        QString ext2 = "stale";
        EXPECT_EQ(checker->GetMimeTypeDetails(c.name, c.mime, kind, ext1, ext2), c.ok);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(ext1, c.ext1);
        EXPECT_EQ(ext2, c.ext2);
    }
}

// Extensions are given without a dot and in either case. The table wins where it has an entry, so
// "mp3" gives audio/x-mpg whatever the system would say; "docx" has no entry and is answered by
// the system. If neither knows the extension, the result is empty.
TEST(MimeChecker, MimeFromExtensionUsesTableThenSystem)
{
    const TMimeChecker* checker = TMimeChecker::sharedInstance();
    struct Case {
        QString ext;
        QString mime;
    } cases[] = {
        {"PNG", "image/png"},
        {"png", "image/png"},
        {"mp3", "audio/x-mpg"},
        {"svg", "image/svg-xml"},
        {"TIFF", "image/x-tiff"},
        {"m4a", "audio/x-mpg"},
        {"dng", "image/x-adobe-dng"},
        {"mpeg", "video/x-mpeg2a"},
        {"3gpp", "video/3gpp"},
        {"pkg", "vnd.apple.installer+xml"},
        {"shtml", "server-parsed-html"},
        {"zip", "application/x-zip-compressed"},
        {"pages", "customerized/pages"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"XLSX", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"zzqqxx", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checker->GetMIMEFromExt(c.ext), c.mime) << c.ext.toStdString();
}

TEST(MimeChecker, DescriptionsComeFromTheSystemWithPagesAsFallback)
{
    const TMimeChecker* checker = TMimeChecker::sharedInstance();
    // This type comes from the checker's table, so its text is supplied by the checker itself. The
    // lookup by extension arrives at the same text.
    EXPECT_EQ(checker->descriptionFromMIME("customerized/pages"), "Pages Document");
    EXPECT_EQ(checker->descriptionFromExt("pages"), "Pages Document");
    EXPECT_EQ(checker->descriptionFromMIME("application/pdf"), "PDF document");
    EXPECT_EQ(checker->descriptionFromExt("PDF"), "PDF document");
    // The table's private types that are aliases of registered ones still get a description.
    EXPECT_EQ(checker->descriptionFromExt("vcf"), checker->descriptionFromMIME("text/vcard"));
    // Needed beside the comparison above, which would also hold if both descriptions were empty.
    EXPECT_FALSE(checker->descriptionFromExt("vcf").isEmpty());
    // Having a table entry does not guarantee a description: image/svg-xml is the table's type for
    // "svg" and still gives an empty text, just like nonsense input.
    for (const QString& none : {QString(), QString(""), QString("image/svg-xml"), QString("nonsense/type")})
        EXPECT_EQ(checker->descriptionFromMIME(none), "") << none.toStdString();
    EXPECT_EQ(checker->descriptionFromExt("zzqqxx"), "");
    EXPECT_EQ(checker->descriptionFromExt(""), "");
}

TEST(MimeChecker, ClassifiesFromManyThreadsAtOnce)
{
    std::atomic<int> wrong{0};
    QThreadPool pool;
    // Lets all eight jobs run at the same time, so their calls can overlap.
    pool.setMaxThreadCount(8);
    for (int t = 0; t < 8; ++t) {
        pool.start([&] {
            for (int i = 0; i < 200; ++i) {
                MessageTypeFlag kind;
                QString e1, e2;
                // Each pass takes both routes: HEIC is found in the table, while docx below needs
                // the system's MIME database.
                TMimeChecker::sharedInstance()->GetMimeTypeDetails("IMG.HEIC", "", kind, e1, e2);
                const QString doc = TMimeChecker::sharedInstance()->GetMIMEFromExt("docx");
                if (kind != MessageTypeImage || e1 != ".heic" || doc.isEmpty())
                    ++wrong;
            }
        });
    }
    // The jobs use the counter by reference, so they must have finished before it is read and goes
    // out of scope.
    pool.waitForDone();
    EXPECT_EQ(wrong, 0);
}
