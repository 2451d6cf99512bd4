// SPDX-License-Identifier: GPL-3.0-or-later

// The desktop integration as installed: desktop entry, AppStream metainfo and themed icons,
// installed by `cmake --install` into a temporary root, then checked as a desktop would read them.
// Then the Debian package of this build (made with cpack, or the one KALVOR_DEB names): its
// copyright, changelog, manual pages and versions, its programs as readelf shows them (stripped,
// PIE, full RELRO, BIND_NOW, stack protector, fortified functions), and lintian's verdict.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

constexpr int kProcessWaitMs = 30000;
// Making the package and lintian's run each take a few seconds; the machine may be busy.
constexpr int kPackageWaitMs = 240000;

struct ProcessResult {
    bool finished = false;
    int exitCode = -1;
    QString output;
};

ProcessResult Run(const QString& program, const QStringList& args, int waitMs = kProcessWaitMs) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    ProcessResult result;
    result.finished = process.waitForStarted(kProcessWaitMs) && process.waitForFinished(waitMs) &&
                      process.exitStatus() == QProcess::NormalExit;
    if (!result.finished)
        process.kill();
    result.exitCode = process.exitCode();
    result.output = QString::fromUtf8(process.readAll());
    return result;
}

// Key=value lines of the [Desktop Entry] group.
QMap<QString, QString> ReadDesktopEntry(const QString& path) {
    QMap<QString, QString> entry;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return entry;
    bool inGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'['))
            inGroup = line == QStringLiteral("[Desktop Entry]");
        else if (inGroup && !line.startsWith(u'#') && line.contains(u'='))
            entry.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
    }
    return entry;
}

// Text of the first element with this name.
QString XmlElementText(const QString& path, const QString& name) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader xml(&file);
    while (xml.readNextStartElement() || !xml.atEnd()) {
        if (xml.isStartElement() && xml.name() == name)
            return xml.readElementText().trimmed();
        if (xml.hasError())
            return {};
        xml.readNext();
    }
    return {};
}

// Value of the first attribute with this name on an element with that name.
QString XmlAttribute(const QString& path, const QString& element, const QString& attribute) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader xml(&file);
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == element)
            return xml.attributes().value(attribute).toString();
    }
    return {};
}

QString ReadText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The text of a gzip-compressed file, empty when it cannot be read.
QString Gunzip(const QString& path) {
    const ProcessResult result = Run(QStringLiteral("gzip"), {QStringLiteral("-dc"), path});
    return result.finished && result.exitCode == 0 ? result.output : QString();
}

} // namespace

class TestPackaging : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void idsAgree();
    void desktopEntry();
    void iconSizes_data();
    void iconSizes();
    void desktopFileValidate();
    void appstreamValidate_data();
    void appstreamValidate();
    void renderIconRejects_data();
    void renderIconRejects();
    void packageVersions();
    void packageCopyright();
    void packageCompletions();
    void packageManPages_data();
    void packageManPages();
    void packagePrograms_data();
    void packagePrograms();
    void lintian();
    void dissector();

private:
    QString Share(const QString& relative) const {
        return m_root.filePath("usr/share/" + relative);
    }
    QString Packaged(const QString& relative) const { return m_package.filePath(relative); }
    // The programs the package puts in /usr/bin.
    QStringList PackagedPrograms() const {
        return QDir(Packaged(QStringLiteral("usr/bin"))).entryList(QDir::Files, QDir::Name);
    }
    void MakePackage();

    QTemporaryDir m_root;
    QString m_id;
    QTemporaryDir m_package; // cpack's output, and the package's files unpacked under it
    QString m_deb;
    // Whether the package's programs come from a hardened build: this build's when it makes the
    // package, `make package`'s Release build when KALVOR_DEB names its package.
    bool m_hardened = KALVOR_HARDENED_BUILD != 0;
};

void TestPackaging::initTestCase() {
    QVERIFY(m_root.isValid());
    const ProcessResult install =
        Run(QStringLiteral(KALVOR_CMAKE_COMMAND),
            {QStringLiteral("--install"), QStringLiteral(KALVOR_PACKAGING_BUILD_DIR),
             QStringLiteral("--prefix"), m_root.filePath(QStringLiteral("usr"))});
    QVERIFY2(install.finished && install.exitCode == 0, qPrintable(install.output));

    const QStringList metainfo = QDir(Share(QStringLiteral("metainfo")))
                                     .entryList({QStringLiteral("*.metainfo.xml")}, QDir::Files);
    QCOMPARE(metainfo.size(), 1);
    m_id = metainfo.first().chopped(int(qstrlen(".metainfo.xml")));
    QVERIFY(!m_id.isEmpty());

    MakePackage();
}

// The package of this build, made by cpack into a temporary folder (its staging area included),
// or the package KALVOR_DEB names; unpacked into usr/... of that folder.
void TestPackaging::MakePackage() {
    QVERIFY(m_package.isValid());
    m_deb = qEnvironmentVariable("KALVOR_DEB");
    m_hardened = m_hardened || !m_deb.isEmpty();
    if (m_deb.isEmpty()) {
        const QString out = m_package.filePath(QStringLiteral("cpack"));
        const ProcessResult cpack =
            Run(QStringLiteral(KALVOR_CPACK_COMMAND),
                {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                 QStringLiteral(KALVOR_CPACK_CONFIG), QStringLiteral("-B"), out},
                kPackageWaitMs);
        QVERIFY2(cpack.finished && cpack.exitCode == 0, qPrintable(cpack.output));
        const QStringList debs = QDir(out).entryList({QStringLiteral("*.deb")}, QDir::Files);
        QCOMPARE(debs.size(), 1);
        m_deb = QDir(out).filePath(debs.first());
    }
    QVERIFY2(QFileInfo(m_deb).isFile(), qPrintable(m_deb));
    const ProcessResult unpack =
        Run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_deb, m_package.path()});
    QVERIFY2(unpack.finished && unpack.exitCode == 0, qPrintable(unpack.output));
}

// The metainfo id, its launchable, the desktop file name and the icon name are one id.
void TestPackaging::idsAgree() {
    const QString metainfo = Share("metainfo/" + m_id + ".metainfo.xml");
    QCOMPARE(XmlElementText(metainfo, QStringLiteral("id")), m_id);
    QCOMPARE(XmlElementText(metainfo, QStringLiteral("launchable")), m_id + ".desktop");
    QVERIFY(QFileInfo::exists(Share("applications/" + m_id + ".desktop")));
    QCOMPARE(ReadDesktopEntry(Share("applications/" + m_id + ".desktop")).value("Icon"), m_id);
    QVERIFY(QFileInfo::exists(Share("icons/hicolor/scalable/apps/" + m_id + ".svg")));
}

void TestPackaging::desktopEntry() {
    const auto entry = ReadDesktopEntry(Share("applications/" + m_id + ".desktop"));
    QCOMPARE(entry.value("Type"), QStringLiteral("Application"));
    QCOMPARE(entry.value("Name"), QStringLiteral("Kalvor"));
    QCOMPARE(entry.value("Exec"), QStringLiteral("kalvor"));
    QCOMPARE(entry.value("Terminal"), QStringLiteral("false"));
    const QStringList categories = entry.value("Categories").split(u';', Qt::SkipEmptyParts);
    QVERIFY2(categories.contains("Development") && categories.contains("Electronics"),
             qPrintable(entry.value("Categories")));
}

void TestPackaging::iconSizes_data() {
    QTest::addColumn<int>("size");
    for (const int size : {16, 32, 48, 64, 128, 256})
        QTest::addRow("%dx%d", size, size) << size;
}

// Each size is drawn from the whole SVG: transparent corner, yellow gear up left, cyan gear down
// right (an icon drawn at the wrong scale or offset misses them).
void TestPackaging::iconSizes() {
    QFETCH(int, size);
    const QString path =
        Share(QStringLiteral("icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(m_id));
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    QCOMPARE(image.size(), QSize(size, size));

    const auto at = [&](double x, double y) {
        return image.pixelColor(int(x * size / 32.0), int(y * size / 32.0));
    };
    QCOMPARE(at(0, 0).alpha(), 0);
    QCOMPARE(at(31.5, 0).alpha(), 0);

    const QColor yellow = at(12.5, 7.5); // on the yellow gear's ring
    QVERIFY2(yellow.alpha() > 200 && yellow.red() > 200 && yellow.green() > 150 &&
                 yellow.blue() < 100,
             qPrintable(yellow.name(QColor::HexArgb)));
    const QColor cyan = at(23, 19.6); // on the cyan gear's ring
    QVERIFY2(cyan.alpha() > 200 && cyan.red() < 100 && cyan.blue() > 180,
             qPrintable(cyan.name(QColor::HexArgb)));
}

void TestPackaging::desktopFileValidate() {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (tool.isEmpty())
        QSKIP("desktop-file-validate is not installed (package desktop-file-utils)");
    // It prints errors, warnings and hints alike; a clean entry prints nothing.
    const ProcessResult result = Run(tool, {Share("applications/" + m_id + ".desktop")});
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.output));
    QVERIFY2(result.output.trimmed().isEmpty(), qPrintable(result.output));
}

void TestPackaging::appstreamValidate_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("metainfo") << QStringList{"validate", "--no-net", "metainfo/ID.metainfo.xml"};
    // The tree check also finds the desktop entry and the icons the metainfo names.
    QTest::newRow("install tree") << QStringList{"validate-tree", "--no-net", "ROOT"};
}

void TestPackaging::appstreamValidate() {
    QFETCH(QStringList, args);
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    if (tool.isEmpty())
        QSKIP("appstreamcli is not installed (package appstream)");
    QString& target = args.last();
    target = target == "ROOT" ? m_root.path() : Share(QString(target).replace("ID", m_id));
    // Errors and warnings fail; infos and pedantic notes do not.
    const ProcessResult result = Run(tool, args);
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.output));
    QVERIFY2(!result.output.contains(QStringLiteral("W: ")), qPrintable(result.output));
}

void TestPackaging::renderIconRejects_data() {
    QTest::addColumn<QStringList>("args");
    const QString svg = QStringLiteral(KALVOR_ICON_SVG);
    QTest::newRow("too few arguments") << QStringList{svg, "OUT", "name"};
    QTest::newRow("missing svg") << QStringList{svg + ".missing", "OUT", "name", "16"};
    QTest::newRow("not an svg") << QStringList{QStringLiteral(KALVOR_RENDER_ICON), "OUT", "name",
                                               "16"};
    QTest::newRow("size zero") << QStringList{svg, "OUT", "name", "0"};
    QTest::newRow("size not a number") << QStringList{svg, "OUT", "name", "16px"};
    QTest::newRow("size too large") << QStringList{svg, "OUT", "name", "100000"};
    QTest::newRow("second size bad") << QStringList{svg, "OUT", "name", "16", "abc"};
    QTest::newRow("name with slash") << QStringList{svg, "OUT", "../name", "16"};
}

// Bad arguments end with a message and exit status 1, and nothing half-written.
void TestPackaging::renderIconRejects() {
    QFETCH(QStringList, args);
    QTemporaryDir out;
    QVERIFY(out.isValid());
    args.replaceInStrings(QStringLiteral("OUT"), out.path());
    const ProcessResult result = Run(QStringLiteral(KALVOR_RENDER_ICON), args);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.output.contains(QStringLiteral("kalvor_render_icon: ")),
             qPrintable(result.output));
    QVERIFY(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

// One version everywhere: the package is <version>-<revision> of this build's version, and the
// changelog, the metainfo release and the manual pages name the same.
void TestPackaging::packageVersions() {
    const ProcessResult field =
        Run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, QStringLiteral("Version")});
    QVERIFY2(field.finished && field.exitCode == 0, qPrintable(field.output));
    const QString version = field.output.trimmed();
    const QString upstream = QStringLiteral(KALVOR_PROJECT_VERSION);
    QVERIFY2(QRegularExpression("^" + QRegularExpression::escape(upstream) + "-[0-9]+$")
                 .match(version)
                 .hasMatch(),
             qPrintable(version));

    const QString changelog =
        Gunzip(Packaged(QStringLiteral("usr/share/doc/kalvor/changelog.Debian.gz")));
    QVERIFY2(changelog.startsWith("kalvor (" + version + ") "), qPrintable(changelog));
    // The trailer line: maintainer and an RFC 5322 date.
    QVERIFY2(QRegularExpression(
                 R"(\n -- .+ <.+@.+>  \w{3}, \d{2} \w{3} \d{4} \d{2}:\d{2}:\d{2} [+-]\d{4}\n)")
                 .match(changelog)
                 .hasMatch(),
             qPrintable(changelog));

    const QStringList metainfo = QDir(Packaged(QStringLiteral("usr/share/metainfo")))
                                     .entryList({QStringLiteral("*.metainfo.xml")}, QDir::Files);
    QCOMPARE(metainfo.size(), 1);
    const QString metainfoPath = Packaged("usr/share/metainfo/" + metainfo.first());
    QCOMPARE(XmlAttribute(metainfoPath, QStringLiteral("release"), QStringLiteral("version")),
             upstream);
    QCOMPARE(XmlElementText(metainfoPath, QStringLiteral("project_license")),
             QStringLiteral("GPL-3.0-or-later"));
    const QString metadataLicense =
        XmlElementText(metainfoPath, QStringLiteral("metadata_license"));
    QVERIFY2(metadataLicense == "CC0-1.0" || metadataLicense == "FSFAP",
             qPrintable(metadataLicense));

    for (const QString& program : PackagedPrograms()) {
        const QString page = Gunzip(Packaged("usr/share/man/man1/" + program + ".1.gz"));
        QVERIFY2(page.contains("\"Kalvor " + upstream + "\""), qPrintable(program));
    }
}

// A machine-readable copyright file that points at the GPL shipped with Debian.
void TestPackaging::packageCopyright() {
    const QString copyright = ReadText(Packaged(QStringLiteral("usr/share/doc/kalvor/copyright")));
    QVERIFY2(copyright.startsWith(QStringLiteral(
                 "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")),
             qPrintable(copyright.left(200)));
    QVERIFY(copyright.contains(QStringLiteral("\nFiles: *\n")));
    QVERIFY(copyright.contains(QStringLiteral("\nLicense: GPL-3+\n")));
    QVERIFY(copyright.contains(QStringLiteral("/usr/share/common-licenses/GPL-3")));
}

// kalvor-cli's completions, each in its shell's vendor folder, each naming the program.
void TestPackaging::packageCompletions() {
    for (const char* path : {"usr/share/bash-completion/completions/kalvor-cli",
                             "usr/share/zsh/vendor-completions/_kalvor-cli",
                             "usr/share/fish/vendor_completions.d/kalvor-cli.fish"}) {
        const QString text = ReadText(Packaged(QLatin1String(path)));
        QVERIFY2(text.contains(QLatin1String("kalvor-cli")) && text.contains("xor-test"), path);
    }
}

void TestPackaging::packageManPages_data() {
    QTest::addColumn<QString>("program");
    for (const QString& program : PackagedPrograms())
        QTest::newRow(qPrintable(program)) << program;
}

// Every program has its manual page, and man reads it without a warning.
void TestPackaging::packageManPages() {
    QFETCH(QString, program);
    const QString page = Packaged("usr/share/man/man1/" + program + ".1.gz");
    QVERIFY2(QFileInfo(page).isFile(), qPrintable(page));
    const QString text = Gunzip(page);
    QVERIFY2(text.contains(".SH NAME\n" + QString(program).replace("-", "\\-") + " \\- "),
             qPrintable(text.left(400)));

    const QString man = QStandardPaths::findExecutable(QStringLiteral("man"));
    if (man.isEmpty())
        QSKIP("man is not installed (package man-db)");
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    process.setProcessEnvironment(env);
    process.start(man,
                  {QStringLiteral("--warnings"), QStringLiteral("-E"), QStringLiteral("UTF-8"),
                   QStringLiteral("-l"), QStringLiteral("-Tutf8"), QStringLiteral("-Z"), page});
    QVERIFY(process.waitForFinished(kProcessWaitMs));
    const QString warnings = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitCode(), 0);
    QVERIFY2(warnings.trimmed().isEmpty(), qPrintable(warnings));
}

// The Wireshark dissector, where Debian's Wireshark loads it and beside Kalvor's shared files,
// as it stands in the sources.
void TestPackaging::dissector() {
    QFile source(QStringLiteral(KALVOR_DISSECTOR_SOURCE));
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QByteArray expected = source.readAll();
    const QStringList plugins =
        QDir(Packaged(QStringLiteral("usr/lib")))
            .entryList({QStringLiteral("*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    QStringList found;
    for (const QString& dir : plugins) {
        const QString path = Packaged("usr/lib/" + dir + "/wireshark/plugins/kalvor.lua");
        if (QFileInfo::exists(path))
            found << path;
    }
    QCOMPARE(found.size(), 1);
    for (const QString& path :
         {found.first(), Packaged(QStringLiteral("usr/share/kalvor/kalvor.lua"))}) {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        QCOMPARE(file.readAll(), expected);
    }
}

void TestPackaging::packagePrograms_data() {
    QTest::addColumn<QString>("program");
    const QStringList programs = PackagedPrograms();
    QVERIFY(programs.contains(QStringLiteral("kalvor")));
    QVERIFY(programs.contains(QStringLiteral("kalvor-display-sim")));
    for (const QString& program : programs)
        QTest::newRow(qPrintable(program)) << program;
}

// What Debian's hardening check and lintian look for, read with readelf from the packaged file.
void TestPackaging::packagePrograms() {
    QFETCH(QString, program);
    const QString readelf = QStandardPaths::findExecutable(QStringLiteral("readelf"));
    if (readelf.isEmpty())
        QSKIP("readelf is not installed (package binutils)");
    const QString path = Packaged("usr/bin/" + program);
    const auto read = [&](const QString& option) {
        const ProcessResult result = Run(readelf, {QStringLiteral("-W"), option, path});
        return result.finished && result.exitCode == 0 ? result.output : QString();
    };

    // Stripped, without the compiler's notes.
    const QString sections = read(QStringLiteral("-S"));
    QVERIFY2(sections.contains(QStringLiteral(" .text ")), qPrintable(sections));
    QVERIFY2(!sections.contains(QStringLiteral(" .symtab ")), qPrintable(sections));
    QVERIFY2(!sections.contains(QStringLiteral(" .comment ")), qPrintable(sections));
    QVERIFY2(!sections.contains(QStringLiteral(" .debug_")), qPrintable(sections));

    if (!m_hardened)
        QSKIP("Not a hardened build (Debug, sanitized or KALVOR_HARDENING=OFF)");
    const QString header = read(QStringLiteral("-h"));
    QVERIFY2(QRegularExpression(R"(Type:\s+DYN )").match(header).hasMatch(), qPrintable(header));
    const QString segments = read(QStringLiteral("-l"));
    QVERIFY2(segments.contains(QStringLiteral("GNU_RELRO")), qPrintable(segments));
    const QString dynamic = read(QStringLiteral("-d"));
    QVERIFY2(QRegularExpression(R"(\(FLAGS\)\s+BIND_NOW)").match(dynamic).hasMatch(),
             qPrintable(dynamic));
    QVERIFY2(QRegularExpression(R"(\(FLAGS_1\)\s+Flags:.* NOW.* PIE)").match(dynamic).hasMatch(),
             qPrintable(dynamic));
    const QString symbols = read(QStringLiteral("--dyn-syms"));
    QVERIFY2(symbols.contains(QStringLiteral(" __stack_chk_fail")), qPrintable(program));
    // A fortified call (__snprintf_chk, __read_chk, ...), __stack_chk_fail aside.
    QVERIFY2(QRegularExpression(R"( __\w+_chk(@|\s))").match(symbols).hasMatch(),
             qPrintable(symbols));
}

// lintian, pedantic and with its informational tags: no error and no warning. The package
// overrides one tag, initial-upload-closes-no-bugs (it is not uploaded to Debian, so no bug asks
// for it); any other override would hide a verdict.
void TestPackaging::lintian() {
    const QString lintian = QStandardPaths::findExecutable(QStringLiteral("lintian"));
    if (lintian.isEmpty())
        QSKIP("lintian is not installed (package lintian)");
    if (!m_hardened)
        QSKIP("The package is made from a hardened optimized build; this one is not");
    const ProcessResult result =
        Run(lintian,
            {QStringLiteral("-I"), QStringLiteral("--pedantic"), QStringLiteral("--show-overrides"),
             QStringLiteral("--tag-display-limit"), QStringLiteral("0"), m_deb},
            kPackageWaitMs);
    QVERIFY2(result.finished, qPrintable(result.output));
    qInfo().noquote() << "lintian:" << result.output.trimmed();
    const QRegularExpression bad(QStringLiteral("^[EW]: "), QRegularExpression::MultilineOption);
    QVERIFY2(!bad.match(result.output).hasMatch(), qPrintable(result.output));
    const QRegularExpression overridden(QStringLiteral("^O: kalvor: ([\\w-]+)"),
                                        QRegularExpression::MultilineOption);
    for (auto it = overridden.globalMatch(result.output); it.hasNext();)
        QCOMPARE(it.next().captured(1), QStringLiteral("initial-upload-closes-no-bugs"));
    QCOMPARE(result.exitCode, 0);
}

QTEST_GUILESS_MAIN(TestPackaging)
#include "tst_packaging.moc"
