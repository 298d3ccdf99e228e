/*
 * Decides which kind of message an attachment is and under which extensions it can be saved, from
 * its MIME type and file name. GetMimeTypeDetails takes the given type or, without one, passes the
 * name's extension to GetMIMEFromExt, which asks the built-in table first and Qt's MIME database
 * second. The resulting type is then looked up in kKnownTypes, and a named file whose type has no
 * row there counts as a plain file. The description methods turn the same types into text for
 * display. The extension table is filled once in the constructor and only read by the const
 * methods afterwards.
 */
#include "model/mime_checker.h"

#include <QMimeDatabase>

#include <array>
#include <utility>

namespace velmor {

namespace {

// The attachment table, in the order it has always been kept. Three extensions occur
// twice (asf, cpt, rm); the first value stays. Several values are not the registered
// types on purpose: they decide the kind below (mp3 and m4a as "audio/x-mpg" are files,
// tif/tiff as "image/x-tiff" are pictures, pages as "customerized/pages" has its own
// description).
constexpr std::pair<const char*, const char*> kExtMime[] = {
    {"aac", "audio/aac"}, {"aif", "audio/x-aiff"}, {"aifc", "audio/x-aiff"}, {"aiff", "audio/x-aiff"},
    {"amr", "audio/amr"}, {"au", "audio/basic"}, {"gsm", "audio/x-gsm"}, {"kar", "audio/midi"},
    {"m3u", "audio/x-mpegurl"}, {"m4a", "audio/x-mpg"}, {"mid", "audio/midi"}, {"midi", "audio/midi"},
    {"mpega", "audio/x-mpeg"}, {"mp2", "audio/x-mpeg"}, {"mp3", "audio/x-mpg"}, {"mpga", "audio/x-mpeg"},
    {"pls", "audio/x-scpls"}, {"qcp", "audio/vnd.qcelp"}, {"ra", "audio/x-pn-realaudio"},
    {"ram", "audio/x-pn-realaudio"}, {"rm", "audio/x-pn-realaudio"}, {"sd2", "audio/x-sd2"},
    {"sid", "audio/prs.sid"}, {"snd", "audio/basic"}, {"wav", "audio/x-wav"}, {"wax", "audio/x-ms-wax"},
    {"wma", "audio/x-ms-wma"}, {"mjf", "audio/x-vnd.audioexplosion.mjuicemediafile"},
    {"caf", "audio/x-caf"}, {"art", "image/x-jg"}, {"bmp", "image/bmp"}, {"cdr", "image/x-coreldraw"},
    {"cdt", "image/x-coreldrawtemplate"}, {"cpt", "image/x-corelphotopaint"}, {"djv", "image/vnd.djvu"},
    {"djvu", "image/vnd.djvu"}, {"gif", "image/gif"}, {"heic", "image/heic"}, {"heif", "image/heif"},
    {"dng", "image/x-adobe-dng"}, {"ief", "image/ief"}, {"ico", "image/x-icon"}, {"jng", "image/x-jng"},
    {"jpeg", "image/jpeg"}, {"jpe", "image/jpeg"}, {"jpg", "image/jpeg"}, {"webp", "image/webp"},
    {"pat", "image/x-coreldrawpattern"}, {"pcx", "image/pcx"}, {"pbm", "image/x-portable-bitmap"},
    {"pgm", "image/x-portable-graymap"}, {"pict", "image/x-pict"}, {"png", "image/png"},
    {"pnm", "image/x-portable-anymap"}, {"pntg", "image/x-macpaint"}, {"ppm", "image/x-portable-pixmap"},
    {"psd", "image/vnd.adobe.photoshop"}, {"qtif", "image/x-quicktime"}, {"ras", "image/x-cmu-raster"},
    {"rf", "image/vnd.rn-realflash"}, {"rgb", "image/x-rgb"}, {"rp", "image/vnd.rn-realpix"},
    {"sgi", "image/x-sgi"}, {"svg", "image/svg-xml"}, {"svgz", "image/svg+xml"}, {"targa", "image/x-targa"},
    {"tif", "image/x-tiff"}, {"tiff", "image/x-tiff"}, {"wbmp", "image/vnd.wap.wbmp"},
    {"xbm", "image/x-xbitmap"}, {"xpm", "image/x-xpixmap"}, {"xwd", "image/x-xwindowdump"},
    {"thumb", "image/jpeg"}, {"323", "text/h323"}, {"xml", "text/xml"}, {"uls", "text/iuls"},
    {"txt", "text/plain"}, {"rtx", "text/richtext"}, {"wsc", "text/scriptlet"}, {"rt", "text/vnd.rn-realtext"},
    {"htt", "text/webviewhtml"}, {"htc", "text/x-component"}, {"vcf", "text/x-vcard"},
    {"asf", "video/x-ms-asf"}, {"asx", "video/x-ms-asf"}, {"avi", "video/x-msvideo"},
    {"dl", "video/dl"}, {"dv", "video/dv"}, {"flc", "video/flc"}, {"fli", "video/x-fli"},
    {"gl", "video/gl"}, {"lsf", "video/x-la-asf"}, {"lsx", "video/x-la-asf"}, {"mng", "video/x-mng"},
    {"mp4", "video/mp4"}, {"m4v", "video/x-m4v"}, {"mpeg", "video/x-mpeg2a"}, {"mpa", "video/mpeg"},
    {"mpe", "video/mpeg"}, {"mpg", "video/mpeg"}, {"moov", "video/quicktime"}, {"mov", "video/quicktime"},
    {"mxu", "video/vnd.mpegurl"}, {"qt", "video/quicktime"}, {"qtc", "video/x-qtc"},
    {"rv", "video/vnd.rn-realvideo"}, {"ivf", "video/x-ivf"}, {"wm", "video/x-ms-wm"},
    {"wmp", "video/x-ms-wmp"}, {"wmv", "video/x-ms-wmv"}, {"wmx", "video/x-ms-wmx"},
    {"wvx", "video/x-ms-wvx"}, {"rms", "video/vnd.rn-realvideo-secure"}, {"movie", "video/x-sgi-movie"},
    {"3gp", "video/3gp"}, {"3gpp", "video/3gpp"}, {"pkpass", "application/vnd.apple.pkpass"},
    {"7z", "application/x-7z-compressed"}, {"a", "application/x-archive"}, {"aab", "application/x-authorware-bin"},
    {"aam", "application/x-authorware-map"}, {"aas", "application/x-authorware-seg"},
    {"abw", "application/x-abiword"}, {"ace", "application/x-ace-compressed"}, {"ai", "application/postscript"},
    {"alz", "application/x-alz-compressed"}, {"ani", "application/x-navi-animation"},
    {"arj", "application/x-arj"}, {"asf", "application/vnd.ms-asf"}, {"bat", "application/x-msdownload"},
    {"bcpio", "application/x-bcpio"}, {"boz", "application/x-bzip2"}, {"bz", "application/x-bzip"},
    {"bz2", "application/x-bzip2"}, {"cab", "application/vnd.ms-cab-compressed"}, {"cat", "application/vnd.ms-pki.seccat"},
    {"ccn", "application/x-cnc"}, {"cco", "application/x-cocoa"}, {"cdf", "application/x-cdf"},
    {"cer", "application/x-x509-ca-cert"}, {"chm", "application/vnd.ms-htmlhelp"}, {"chrt", "application/vnd.kde.kchart"},
    {"cil", "application/vnd.ms-artgalry"}, {"class", "application/java-vm"}, {"com", "application/x-msdownload"},
    {"clp", "application/x-msclip"}, {"cpio", "application/x-cpio"}, {"cpt", "application/mac-compactpro"},
    {"cqk", "application/x-calquick"}, {"crd", "application/x-mscardfile"}, {"crl", "application/pkix-crl"},
    {"csh", "application/x-csh"}, {"dar", "application/x-dar"}, {"dbf", "application/x-dbase"},
    {"dcr", "application/x-director"}, {"deb", "application/x-debian-package"}, {"dir", "application/x-director"},
    {"dist", "vnd.apple.installer+xml"}, {"distz", "vnd.apple.installer+xml"}, {"dll", "application/x-msdownload"},
    {"dmg", "application/x-apple-diskimage"}, {"doc", "application/msword"}, {"dot", "application/msword"},
    {"dvi", "application/x-dvi"}, {"dxr", "application/x-director"}, {"ebk", "application/x-expandedbook"},
    {"eps", "application/postscript"}, {"evy", "application/envoy"}, {"exe", "application/x-msdownload"},
    {"fdf", "application/vnd.fdf"}, {"fif", "application/fractals"}, {"flm", "application/vnd.kde.kivio"},
    {"fml", "application/x-file-mirror-list"}, {"gzip", "application/x-gzip"}, {"gnumeric", "application/x-gnumeric"},
    {"gtar", "application/x-gtar"}, {"gz", "application/x-gzip"}, {"hdf", "application/x-hdf"},
    {"hlp", "application/winhlp"}, {"hpf", "application/x-icq-hpf"}, {"hqx", "application/mac-binhex40"},
    {"hta", "application/hta"}, {"ims", "application/vnd.ms-ims"}, {"ins", "application/x-internet-signup"},
    {"iii", "application/x-iphone"}, {"iso", "application/x-iso9660-image"}, {"jar", "application/java-archive"},
    {"karbon", "application/vnd.kde.karbon"}, {"kfo", "application/vnd.kde.kformula"},
    {"kon", "application/vnd.kde.kontour"}, {"kpr", "application/vnd.kde.kpresenter"},
    {"kpt", "application/vnd.kde.kpresenter"}, {"kwd", "application/vnd.kde.kword"},
    {"kwt", "application/vnd.kde.kword"}, {"latex", "application/x-latex"}, {"lha", "application/x-lzh-compressed"},
    {"lcc", "application/fastman"}, {"lrm", "application/vnd.ms-lrm"}, {"lz", "application/x-lzip"},
    {"lzh", "application/x-lzh-compressed"}, {"lzma", "application/x-lzma"}, {"lzo", "application/x-lzop"},
    {"lzx", "application/x-lzx"}, {"m13", "application/x-msmediaview"}, {"m14", "application/x-msmediaview"},
    {"mpp", "application/vnd.ms-project"}, {"mvb", "application/x-msmediaview"}, {"man", "application/x-troff-man"},
    {"mdb", "application/x-msaccess"}, {"me", "application/x-troff-me"}, {"ms", "application/x-troff-ms"},
    {"msi", "application/x-msi"}, {"mpkg", "vnd.apple.installer+xml"}, {"mny", "application/x-msmoney"},
    {"nix", "application/x-mix-transfer"}, {"o", "application/x-object"}, {"oda", "application/oda"},
    {"odb", "application/vnd.oasis.opendocument.database"}, {"odc", "application/vnd.oasis.opendocument.chart"},
    {"odf", "application/vnd.oasis.opendocument.formula"}, {"odg", "application/vnd.oasis.opendocument.graphics"},
    {"odi", "application/vnd.oasis.opendocument.image"}, {"odm", "application/vnd.oasis.opendocument.text-master"},
    {"odp", "application/vnd.oasis.opendocument.presentation"}, {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"ogg", "application/ogg"}, {"odt", "application/vnd.oasis.opendocument.text"}, {"otg", "application/vnd.oasis.opendocument.graphics-template"},
    {"oth", "application/vnd.oasis.opendocument.text-web"}, {"otp", "application/vnd.oasis.opendocument.presentation-template"},
    {"ots", "application/vnd.oasis.opendocument.spreadsheet-template"}, {"ott", "application/vnd.oasis.opendocument.text-template"},
    {"p10", "application/pkcs10"}, {"p12", "application/x-pkcs12"}, {"p7b", "application/x-pkcs7-certificates"},
    {"p7m", "application/pkcs7-mime"}, {"p7r", "application/x-pkcs7-certreqresp"}, {"p7s", "application/pkcs7-signature"},
    {"package", "application/vnd.autopackage"}, {"pfr", "application/font-tdpfr"}, {"pkg", "vnd.apple.installer+xml"},
    {"pdf", "application/pdf"}, {"pko", "application/vnd.ms-pki.pko"}, {"pl", "application/x-perl"},
    {"pnq", "application/x-icq-pnq"}, {"pot", "application/vnd.ms-powerpoint"}, {"pps", "application/vnd.ms-powerpoint"},
    {"ppt", "application/vnd.ms-powerpoint"}, {"ppz", "application/vnd.ms-powerpoint"},
    {"ps", "application/postscript"}, {"pub", "application/x-mspublisher"}, {"qpw", "application/x-quattropro"},
    {"qtl", "application/x-quicktimeplayer"}, {"rar", "application/x-rar-compressed"},
    {"rdf", "application/rdf+xml"}, {"rjs", "application/vnd.rn-realsystem-rjs"}, {"rm", "application/vnd.rn-realmedia"},
    {"rmf", "application/vnd.adobe.rmf"}, {"rmp", "application/vnd.rn-rn_music_package"},
    {"rmx", "application/vnd.rn-realsystem-rmx"}, {"rnx", "application/vnd.rn-realplayer"},
    {"rpm", "application/x-redhat-package-manager"}, {"rsml", "application/vnd.rn-rsml"},
    {"rtsp", "application/x-rtsp"}, {"rss", "application/rss+xml"}, {"scm", "application/x-icq-scm"},
    {"ser", "application/java-serialized-object"}, {"scd", "application/x-msschedule"},
    {"sda", "application/vnd.stardivision.draw"}, {"sdc", "application/vnd.stardivision.calc"},
    {"sdd", "application/vnd.stardivision.impress"}, {"sdp", "application/sdp"}, {"setpay", "application/set-payment-initiation"},
    {"setreg", "application/set-registration-initiation"}, {"sh", "application/x-sh"},
    {"shar", "application/x-shar"}, {"shw", "application/presentations"}, {"sit", "application/x-stuffit"},
    {"sitx", "application/x-stuffitx"}, {"skd", "application/x-koan"}, {"skm", "application/x-koan"},
    {"skp", "application/x-koan"}, {"skt", "application/x-koan"}, {"smf", "application/vnd.stardivision.math"},
    {"smi", "application/smil"}, {"smil", "application/smil"}, {"spl", "application/futuresplash"},
    {"ssm", "application/streamingmedia"}, {"sst", "application/vnd.ms-pki.certstore"},
    {"stc", "application/vnd.sun.xml.calc.template"}, {"std", "application/vnd.sun.xml.draw.template"},
    {"sti", "application/vnd.sun.xml.impress.template"}, {"stl", "application/vnd.ms-pki.stl"},
    {"stw", "application/vnd.sun.xml.writer.template"}, {"svi", "application/softvision"},
    {"sv4cpio", "application/x-sv4cpio"}, {"sv4crc", "application/x-sv4crc"}, {"swf", "application/x-shockwave-flash"},
    {"swf1", "application/x-shockwave-flash"}, {"sxc", "application/vnd.sun.xml.calc"},
    {"sxi", "application/vnd.sun.xml.impress"}, {"sxm", "application/vnd.sun.xml.math"},
    {"sxw", "application/vnd.sun.xml.writer"}, {"sxg", "application/vnd.sun.xml.writer.global"},
    {"t", "application/x-troff"}, {"tar", "application/x-tar"}, {"tcl", "application/x-tcl"},
    {"tex", "application/x-tex"}, {"texi", "application/x-texinfo"}, {"texinfo", "application/x-texinfo"},
    {"tbz", "application/x-bzip-compressed-tar"}, {"tbz2", "application/x-bzip-compressed-tar"},
    {"tgz", "application/x-compressed-tar"}, {"tlz", "application/x-lzma-compressed-tar"},
    {"tr", "application/x-troff"}, {"trm", "application/x-msterminal"}, {"troff", "application/x-troff"},
    {"tsp", "application/dsptype"}, {"torrent", "application/x-bittorrent"}, {"ttz", "application/t-time"},
    {"txz", "application/x-xz-compressed-tar"}, {"udeb", "application/x-debian-package"},
    {"uin", "application/x-icq"}, {"urls", "application/x-url-list"}, {"ustar", "application/x-ustar"},
    {"vcd", "application/x-cdlink"}, {"vor", "application/vnd.stardivision.writer"},
    {"vsl", "application/x-cnet-vsl"}, {"wcm", "application/vnd.ms-works"}, {"wb1", "application/x-quattropro"},
    {"wb2", "application/x-quattropro"}, {"wb3", "application/x-quattropro"}, {"wdb", "application/vnd.ms-works"},
    {"wks", "application/vnd.ms-works"}, {"wmd", "application/x-ms-wmd"}, {"wms", "application/x-ms-wms"},
    {"wmz", "application/x-ms-wmz"}, {"wp5", "application/wordperfect5.1"}, {"wpd", "application/wordperfect"},
    {"wpl", "application/vnd.ms-wpl"}, {"wps", "application/vnd.ms-works"}, {"wri", "application/x-mswrite"},
    {"xfdf", "application/vnd.adobe.xfdf"}, {"xls", "application/vnd.ms-excel"}, {"xlb", "application/vnd.ms-excel"},
    {"xpi", "application/x-xpinstall"}, {"xps", "application/vnd.ms-xpsdocument"}, {"xsd", "application/vnd.sun.xml.draw"},
    {"xul", "application/vnd.mozilla.xul+xml"}, {"z", "application/x-compress"}, {"zoo", "application/x-zoo"},
    {"zip", "application/x-zip-compressed"}, {"wml", "text/vnd.wap.wml"}, {"wmlc", "application/vnd.wap.wmlc"},
    {"wmls", "text/vnd.wap.wmlscript"}, {"wmlsc", "application/vnd.wap.wmlscriptc"},
    {"css", "text/css"}, {"js", "application/x-javascript"}, {"htm", "text/html"}, {"html", "text/html"},
    {"ls", "text/javascript"}, {"mocha", "text/javascript"}, {"shtml", "server-parsed-html"},
    {"sgm", "text/sgml"}, {"sgml", "text/sgml"}, {"vcs", "text/x-vcalendar"}, {"pages", "customerized/pages"},
};
// Counts rows, repeated extensions included, so extMime_ ends up with fewer keys than this. Adding
// or removing a row stops the build until the number is changed with it.
static_assert(std::size(kExtMime) == 367);

// One row of the list that GetMimeTypeDetails scans. A type found here gets the row's kind and
// extensions whatever the file is called; a type without a row can only become MessageTypeFile. A
// new format that should appear as a picture, sound or video therefore needs a row here, as an
// entry in kExtMime alone does not give it a kind.
struct KnownType {
    // Up to two spellings of one type, written in lower case because the scan compares them
    // exactly with a lower-cased type. When a row gives one spelling the second pointer is null,
    // since aggregate initialisation zeroes the rest, and the scan has to skip it.
    const char* mimes[2];
    // Chosen per row and not derived from the part before the slash: "application/audio-message"
    // is audio and "text/x-vcard" a contact.
    MessageTypeFlag kind;
    // Written with its dot, unlike the keys of kExtMime. It is "" and not null when the row offers
    // none: for "text/plain" both extensions are empty, so even "notes.txt" yields no extension.
    const char* ext1;
    // A second usual extension, filled only for "image/jpeg" (".jpeg") and "video/3gpp" (".3gpp").
    const char* ext2;
};

// MIME types with a kind of their own and the extensions to save them under.
constexpr KnownType kKnownTypes[] = {
    {{"text/plain"}, MessageTypeFile, "", ""},
    {{"text/xml"}, MessageTypeFile, ".xml", ""},
    {{"text/html"}, MessageTypeFile, ".html", ""},
    {{"image/jpeg"}, MessageTypeImage, ".jpg", ".jpeg"},
    {{"image/gif"}, MessageTypeImage, ".gif", ""},
    {{"image/png"}, MessageTypeImage, ".png", ""},
    {{"image/heic", "image/heic-sequence"}, MessageTypeImage, ".heic", ""},
    {{"image/heif", "image/heif-sequence"}, MessageTypeImage, ".heif", ""},
    {{"image/x-adobe-dng"}, MessageTypeImage, ".dng", ""},
    {{"image/tiff", "image/x-tiff"}, MessageTypeImage, ".tiff", ""},
    {{"image/webp"}, MessageTypeImage, ".webp", ""},
    {{"audio/amr", "application/audio-message"}, MessageTypeAudio, ".amr", ""},
    {{"audio/x-m4a", "audio/mp4"}, MessageTypeAudio, ".m4a", ""},
    {{"audio/x-caf"}, MessageTypeAudio, ".caf", ""},
    {{"audio/mpeg"}, MessageTypeAudio, ".mp3", ""},
    {{"audio/x-wav"}, MessageTypeAudio, ".wav", ""},
    {{"video/3gp"}, MessageTypeVideo, ".3gp", ""},
    {{"video/3gpp"}, MessageTypeVideo, ".3gp", ".3gpp"},
    {{"video/quicktime"}, MessageTypeVideo, ".mov", ""},
    {{"video/mp4"}, MessageTypeVideo, ".mp4", ""},
    {{"video/x-m4v"}, MessageTypeVideo, ".m4v", ""},
    {{"text/vcard", "text/x-vcard"}, MessageTypeContact, ".vcf", ""},
    {{"text/x-vlocation"}, MessageTypeLocation, ".vcf", ""},
    {{"text/x-vcalendar"}, MessageTypeLocation, ".vcs", ""},
    {{"application/sdoc"}, MessageTypeFile, ".sdocx", ""},
    {{"application/pdf"}, MessageTypeFile, ".pdf", ""},
    {{"application/zip"}, MessageTypeFile, ".zip", ""},
    {{"application/msword"}, MessageTypeFile, ".doc", ""},
    {{"application/vnd.openxmlformats-officedocument.wordprocessingml.document"}, MessageTypeFile, ".docx", ""},
    {{"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}, MessageTypeFile, ".xlsx", ""},
    {{"application/vnd.openxmlformats-officedocument.presentationml.presentation"}, MessageTypeFile, ".pptx", ""},
    {{"application/vnd.apple.pkpass"}, MessageTypeFile, ".pkpass", ""},
    {{"application/x-diskcopy"}, MessageTypeFile, ".dmg", ""},
};

// The extension of the last path component, as a path extension: the text after its
// last "." when that dot is not the first character; empty otherwise.
QString pathExtension(const QString& name)
{
    // Cutting at the last slash first keeps a dot in a folder name from passing for an extension:
    // "a.b/readme" gives nothing, while "dir/archive.tar.gz" gives "gz". Without a slash the whole
    // name is searched.
    const qsizetype slash = name.lastIndexOf(u'/');
    const QString last = slash >= 0 ? name.mid(slash + 1) : name;
    const qsizetype dot = last.lastIndexOf(u'.');
    // -1 means that there is no dot, and 0 that the name only starts with one, such as ".profile".
    if (dot <= 0)
        return {};
    // The dot is left out and the case kept, so "IMG_1.JPG" gives "JPG" and callers must
    // lower-case before comparing. A name that ends in its dot gives an empty text, just like one
    // without an extension.
    return last.mid(dot + 1);
}

} // namespace

// The object is built by the first call and lives until the program ends. Callers get a plain
// pointer to a static object and must not delete it.
TMimeChecker* TMimeChecker::sharedInstance()
{
    static TMimeChecker instance; // C++ guarantees a once-only, thread-safe construction
    return &instance;
}

// Copies the constant rows into extMime_, so that GetMIMEFromExt finds an extension by key instead
// of walking the whole table each time.
TMimeChecker::TMimeChecker()
{
    extMime_.reserve(qsizetype(std::size(kExtMime)));
    for (const auto& [ext, mime] : kExtMime) {
        const QString key = QString::fromLatin1(ext);
        // insert() would replace an earlier value, so this check is what lets the first row win.
        // "cpt" stays "image/x-corelphotopaint" although "application/mac-compactpro" follows
        // further down; reordering the rows would change such results.
        if (!extMime_.contains(key))
            extMime_.insert(key, QString::fromLatin1(mime));
    }
}

// Expects the extension without its dot, in either case. The built-in table is asked first, so its
// own choices override the system's: "mp3" gives "audio/x-mpg". "docx" has no row and is left to
// Qt's database. An empty result means that neither knows the extension.
QString TMimeChecker::GetMIMEFromExt(const QString& ext) const
{
    // The keys of the table are all lower case, so "JPG" would miss its row without this.
    const QString lower = ext.toLower();
    if (lower.isEmpty())
        return {};
    // value() returns an empty text for a missing key, and no row has an empty type, so empty can
    // only mean "not in the table".
    const QString fromTable = extMime_.value(lower);
    if (!fromTable.isEmpty())
        return fromTable;
    // The system's answer for a file with that extension; an unknown extension gives none
    // (mimeTypesForFileName, unlike mimeTypeForFile, never falls back to octet-stream).
    static const QMimeDatabase db;
    // The lookup goes by the name's pattern alone, so no such file has to exist. Several types may
    // claim one extension; the first of the list is taken.
    const QList<QMimeType> types = db.mimeTypesForFileName(QStringLiteral("file.") + lower);
    return types.isEmpty() ? QString() : types.first().name();
}

// Goes by way of the MIME type, so extensions with the same type share a description: "jpg" and
// "jpeg" both become "image/jpeg". The result is empty when the extension has no type or the type
// no description.
QString TMimeChecker::descriptionFromExt(const QString& ext) const
{
    const QString mime = GetMIMEFromExt(ext);
    return mime.isEmpty() ? QString() : descriptionFromMIME(mime);
}

QString TMimeChecker::descriptionFromMIME(const QString& mime) const
{
    if (mime.isEmpty())
        return {};
    static const QMimeDatabase db;
    // Alias names are resolved here too, so an alternative spelling of a type can still find its
    // description. A name the database does not know gives an invalid QMimeType, not a default
    // one.
    const QMimeType type = db.mimeTypeForName(mime);
    // A valid type may still come without a comment; testing both lets such a type go on to the
    // special case below.
    if (type.isValid() && !type.comment().isEmpty())
        return type.comment();
    // This is the value kExtMime holds for "pages". It is no registered type, so the description
    // is supplied here, and the two literals have to stay equal for "pages" to get one.
    if (mime == QLatin1String("customerized/pages"))
        return QStringLiteral("Pages Document");
    return {};
}

// Sets messageType on every path. The answer is false only when fileName is empty and the type is
// either missing or has no row in kKnownTypes. A listed type is enough by itself: "image/png"
// without a name gives MessageTypeImage and ".png", whereas "image/bmp" without a name gives
// MessageTypeUndetermined and false.
bool TMimeChecker::GetMimeTypeDetails(const QString& fileName, const QString& mime, MessageTypeFlag& messageType,
                                      QString& ext1, QString& ext2) const
{
    // Some paths below return without setting the extensions, so values left from an earlier call
    // would otherwise look like this call's result.
    ext1.clear();
    ext2.clear();
    const QString ext = pathExtension(fileName);
    // A type supplied by the caller wins over the name: "image/png" with "scan.jpg" yields ".png".
    // The extension decides only when no type is given.
    QString type = mime.isEmpty() ? GetMIMEFromExt(ext) : mime;
    // The comparison with kKnownTypes is case-sensitive, so "IMAGE/JPEG" would otherwise miss its
    // row and end up as a plain file.
    type = type.toLower();

    // Reached when no type was given and the name has no extension, or one that neither the table
    // nor Qt's database knows.
    if (type.isEmpty()) {
        // An app balloon's picture arrives as "<guid>.pluginPayloadAttachment" without a type.
        if (ext.toLower() == QLatin1String("pluginpayloadattachment")) {
            // Has to be decided before the fallback below, which would call this a plain file.
            // ext1 and ext2 stay empty, so the caller learns the kind but gets no extension.
            messageType = MessageTypeImage;
            return true;
        }
        // A name without a recognisable type still counts as a file: "blob" gives MessageTypeFile
        // and true, with both extensions empty. With no name either, there is nothing to go by.
        messageType = fileName.isEmpty() ? MessageTypeUndetermined : MessageTypeFile;
        return !fileName.isEmpty();
    }

    // The first match ends the scan. For "clip.3gpp" without a given type, the extension "3gpp"
    // becomes "video/3gpp", whose row gives MessageTypeVideo with ".3gp" first and ".3gpp" second.
    for (const KnownType& known : kKnownTypes) {
        for (const char* candidate : known.mimes) {
            if (candidate && type == QLatin1String(candidate)) {
                messageType = known.kind;
                ext1 = QString::fromLatin1(known.ext1);
                ext2 = QString::fromLatin1(known.ext2);
                return true;
            }
        }
    }

    // The type is known by now but has no row, and without a name there is no extension to fall
    // back on, so the kind stays undetermined.
    if (fileName.isEmpty()) {
        messageType = MessageTypeUndetermined;
        return false;
    }
    // Types without a row are treated as files whatever their first half says, and keep the
    // extension of their own name in its original case. "Song.MP3" becomes "audio/x-mpg", finds no
    // row and gives MessageTypeFile with ".MP3"; "photo.bmp" likewise gives a file with ".bmp",
    // not a picture.
    messageType = MessageTypeFile;
    ext1 = u'.' + ext;
    return true;
}

} // namespace velmor
