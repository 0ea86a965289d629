#include "QtTestSuite.h"
#include "WAesGcm.h"
#include "WCryptography.h"

#include <QtTest>

class tst_WCryptography : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void generateKeyPair();
    void signAndVerify_data();
    void signAndVerify();
    void signRefusesBadInput_data();
    void signRefusesBadInput();

    void generateRandom();

    void sealToPublicKey_data();
    void sealToPublicKey();

    void passwordRoundTrip_data();
    void passwordRoundTrip();
    void passwordRefusesDamage_data();
    void passwordRefusesDamage();
    void passwordRefusesEveryChangedCharacter();

    void aesGcmRoundTrip_data();
    void aesGcmRoundTrip();
    void aesGcmRefusesDamage_data();
    void aesGcmRefusesDamage();
    void aesGcmRefusesBadKey();
    void aesGcmCounterNonce();

private:
    WKeyPair alice;
    WKeyPair bob;
};

namespace {

QByteArray flipped(QByteArray bytes, int index)
{
    bytes[index] = char(bytes.at(index) ^ 0x01);
    return bytes;
}

// Replaces one character of a Base64 text with another Base64 character.
QByteArray changedCharacter(QByteArray text, int index)
{
    static const QByteArray alphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    const int at = alphabet.indexOf(text.at(index));
    text[index] = at < 0 ? 'A' : alphabet.at((at + 1) % alphabet.size());
    return text;
}

const QString garbagePem = QStringLiteral("-----BEGIN PUBLIC KEY-----\nbm90IGEga2V5\n-----END PUBLIC KEY-----\n");

} // namespace

void tst_WCryptography::initTestCase()
{
    alice = WCryptography::GenerateKeyPair();
    bob = WCryptography::GenerateKeyPair();
    QVERIFY(alice.isValid());
    QVERIFY(bob.isValid());
}

void tst_WCryptography::generateKeyPair()
{
    QVERIFY(alice.publicKey.startsWith(QLatin1String("-----BEGIN PUBLIC KEY-----")));
    QVERIFY(alice.privateKey.startsWith(QLatin1String("-----BEGIN PRIVATE KEY-----")));
    QVERIFY(alice.publicKey != bob.publicKey);
    QVERIFY(!WCryptography::GenerateKeyPair(512).isValid());
}

void tst_WCryptography::signAndVerify_data()
{
    QTest::addColumn<QString>("publicKey");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("valid");

    const QByteArray message = WCryptography::GenerateRandom();
    const QByteArray signature = WCryptography::SignMessageRSASHA(alice.privateKey, message);
    QCOMPARE(signature.size(), 256);

    QTest::newRow("own key") << alice.publicKey << signature << message << true;
    QTest::newRow("flipped message byte") << alice.publicKey << signature << flipped(message, 7) << false;
    QTest::newRow("flipped signature byte") << alice.publicKey << flipped(signature, 100) << message << false;
    QTest::newRow("truncated signature") << alice.publicKey << signature.left(255) << message << false;
    QTest::newRow("another user's key") << bob.publicKey << signature << message << false;
    QTest::newRow("empty message") << alice.publicKey << signature << QByteArray() << false;
    QTest::newRow("empty signature") << alice.publicKey << QByteArray() << message << false;
    QTest::newRow("empty key") << QString() << signature << message << false;
    QTest::newRow("garbage PEM") << garbagePem << signature << message << false;
    QTest::newRow("private key as public key") << alice.privateKey << signature << message << false;
}

void tst_WCryptography::signAndVerify()
{
    QFETCH(QString, publicKey);
    QFETCH(QByteArray, signature);
    QFETCH(QByteArray, message);
    QFETCH(bool, valid);
    QCOMPARE(WCryptography::VerifyMessageRSASHA(publicKey, signature, message), valid);
}

void tst_WCryptography::signRefusesBadInput_data()
{
    QTest::addColumn<QString>("privateKey");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("empty message") << alice.privateKey << QByteArray();
    QTest::newRow("empty key") << QString() << QByteArray("challenge");
    QTest::newRow("garbage PEM") << garbagePem << QByteArray("challenge");
    QTest::newRow("public key as private key") << alice.publicKey << QByteArray("challenge");
    QTest::newRow("truncated key") << alice.privateKey.left(alice.privateKey.size() / 2) << QByteArray("challenge");
}

void tst_WCryptography::signRefusesBadInput()
{
    QFETCH(QString, privateKey);
    QFETCH(QByteArray, message);
    QVERIFY(WCryptography::SignMessageRSASHA(privateKey, message).isEmpty());
}

void tst_WCryptography::generateRandom()
{
    const QByteArray first = WCryptography::GenerateRandom();
    const QByteArray second = WCryptography::GenerateRandom();
    QVERIFY(first.size() >= 32);
    QCOMPARE(second.size(), first.size());
    QVERIFY(first != second);
    QCOMPARE(WCryptography::GenerateRandom(12).size(), 12);
    QVERIFY(WCryptography::GenerateRandom(0).isEmpty());
}

void tst_WCryptography::sealToPublicKey_data()
{
    QTest::addColumn<QString>("sealKey");
    QTest::addColumn<QString>("openKey");
    QTest::addColumn<bool>("damage");
    QTest::addColumn<bool>("opens");

    QTest::newRow("matching pair") << alice.publicKey << alice.privateKey << false << true;
    QTest::newRow("wrong private key") << alice.publicKey << bob.privateKey << false << false;
    QTest::newRow("flipped sealed byte") << alice.publicKey << alice.privateKey << true << false;
    QTest::newRow("garbage private key") << alice.publicKey << garbagePem << false << false;
}

void tst_WCryptography::sealToPublicKey()
{
    QFETCH(QString, sealKey);
    QFETCH(QString, openKey);
    QFETCH(bool, damage);
    QFETCH(bool, opens);

    const QByteArray secret = WCryptography::GenerateRandom(WAesGcm::KeySize);
    QByteArray sealed = WCryptography::SealToPublicKey(sealKey, secret);
    QCOMPARE(sealed.size(), 256);
    QVERIFY(!sealed.contains(secret));
    if (damage)
        sealed = flipped(sealed, 17);
    const QByteArray opened = WCryptography::OpenWithPrivateKey(openKey, sealed);
    if (opens)
        QCOMPARE(opened, secret);
    else
        QVERIFY(opened.isEmpty());
}

void tst_WCryptography::passwordRoundTrip_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QString>("password");

    QTest::newRow("text") << QByteArray("contacts and keys") << QStringLiteral("secret");
    QTest::newRow("empty plain text") << QByteArray() << QStringLiteral("secret");
    QTest::newRow("binary with zero bytes") << QByteArray("\0\x01\xff\x80", 4) << QStringLiteral("pw");
    QTest::newRow("non-Latin password") << QByteArray("x") << QStringLiteral("Łódź-пароль");
    QTest::newRow("large") << QByteArray(200000, 'z') << QStringLiteral("secret");
}

void tst_WCryptography::passwordRoundTrip()
{
    QFETCH(QByteArray, plain);
    QFETCH(QString, password);

    const QByteArray sealed = WCryptography::SealWithPassword(plain, password);
    QVERIFY(!sealed.isEmpty());
    for (char c : sealed)
        QVERIFY2(QByteArrayLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=").contains(c),
                 "sealed text is not Base64");
    if (plain.size() >= 8)
        QVERIFY(!QByteArray::fromBase64(sealed).contains(plain.left(8)));
    // A fresh salt and nonce each time: the same input never seals alike.
    QVERIFY(sealed != WCryptography::SealWithPassword(plain, password));

    QByteArray opened("left over");
    QVERIFY(WCryptography::OpenWithPassword(sealed, password, &opened));
    QCOMPARE(opened, plain);
}

void tst_WCryptography::passwordRefusesDamage_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("password");

    const QString password = QStringLiteral("secret");
    const QByteArray sealed = WCryptography::SealWithPassword("the account", password);
    QByteArray binary = QByteArray::fromBase64(sealed);

    QTest::newRow("wrong password") << sealed << QStringLiteral("Secret");
    QTest::newRow("empty password") << sealed << QString();
    QTest::newRow("empty text") << QByteArray() << password;
    QTest::newRow("not Base64") << QByteArray("!!!!****") << password;
    QTest::newRow("truncated") << sealed.left(sealed.size() - 4) << password;
    QTest::newRow("character appended") << sealed + "A" << password;
    QTest::newRow("line break inside") << sealed.left(10) + "\n" + sealed.mid(10) << password;
    QTest::newRow("header only") << binary.left(17).toBase64() << password;
    QTest::newRow("unknown version") << flipped(binary, 0).toBase64() << password;
    QTest::newRow("flipped salt byte") << flipped(binary, 3).toBase64() << password;
    QTest::newRow("flipped nonce byte") << flipped(binary, 20).toBase64() << password;
    QTest::newRow("flipped ciphertext byte") << flipped(binary, 30).toBase64() << password;
    QTest::newRow("flipped tag byte") << flipped(binary, binary.size() - 1).toBase64() << password;
}

void tst_WCryptography::passwordRefusesDamage()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, password);
    QByteArray plain("untouched");
    QVERIFY(!WCryptography::OpenWithPassword(text, password, &plain));
    QCOMPARE(plain, QByteArray("untouched"));
}

void tst_WCryptography::passwordRefusesEveryChangedCharacter()
{
    // Includes the padding and the spare low bits of the last data character,
    // which a lenient Base64 decoder would ignore.
    const QByteArray sealed = WCryptography::SealWithPassword("a short account text", QStringLiteral("pw"));
    QVERIFY(sealed.endsWith('='));
    QByteArray plain;
    for (int i = 0; i < sealed.size(); ++i)
        QVERIFY2(!WCryptography::OpenWithPassword(changedCharacter(sealed, i), QStringLiteral("pw"), &plain),
                 qPrintable(QStringLiteral("changed character %1 still opens").arg(i)));
}

void tst_WCryptography::aesGcmRoundTrip_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("empty") << 0;
    QTest::newRow("one byte") << 1;
    QTest::newRow("one block and a bit") << 17;
    QTest::newRow("large frame") << 1024 * 1024 + 3;
}

void tst_WCryptography::aesGcmRoundTrip()
{
    QFETCH(int, size);
    const QByteArray key = WCryptography::GenerateRandom(WAesGcm::KeySize);
    WAesGcm sender(key);
    WAesGcm receiver(key);
    QVERIFY(sender.isValid());

    // One object serves many messages under successive nonces.
    QByteArray opened;
    for (quint64 counter = 0; counter < 3; ++counter) {
        const QByteArray plain = WCryptography::GenerateRandom(size);
        const QByteArray nonce = WAesGcm::counterNonce(1, counter);
        QByteArray frame("head");
        QVERIFY(sender.seal(nonce, plain.constData(), plain.size(), &frame));
        QCOMPARE(frame.size(), 4 + size + WAesGcm::TagSize);
        QVERIFY(frame.startsWith("head"));
        QVERIFY(receiver.open(nonce, frame.constData() + 4, frame.size() - 4, &opened));
        QCOMPARE(opened, plain);
    }
}

void tst_WCryptography::aesGcmRefusesDamage_data()
{
    QTest::addColumn<int>("flipIndex");   // -1: none
    QTest::addColumn<quint64>("openCounter");
    QTest::addColumn<int>("cut");         // bytes dropped from the end
    QTest::addColumn<bool>("otherKey");

    QTest::newRow("flipped ciphertext byte") << 5 << quint64(7) << 0 << false;
    QTest::newRow("flipped tag byte") << 64 + 15 << quint64(7) << 0 << false;
    QTest::newRow("wrong nonce") << -1 << quint64(8) << 0 << false;
    QTest::newRow("truncated") << -1 << quint64(7) << 1 << false;
    QTest::newRow("shorter than a tag") << -1 << quint64(7) << 64 + 1 << false;
    QTest::newRow("other key") << -1 << quint64(7) << 0 << true;
}

void tst_WCryptography::aesGcmRefusesDamage()
{
    QFETCH(int, flipIndex);
    QFETCH(quint64, openCounter);
    QFETCH(int, cut);
    QFETCH(bool, otherKey);

    const QByteArray key = WCryptography::GenerateRandom(WAesGcm::KeySize);
    WAesGcm sender(key);
    WAesGcm receiver(otherKey ? WCryptography::GenerateRandom(WAesGcm::KeySize) : key);
    const QByteArray plain(64, 'p');
    QByteArray frame;
    QVERIFY(sender.seal(WAesGcm::counterNonce(2, 7), plain.constData(), plain.size(), &frame));
    if (flipIndex >= 0)
        frame = flipped(frame, flipIndex);
    frame.chop(cut);

    QByteArray opened("stale");
    QVERIFY(!receiver.open(WAesGcm::counterNonce(2, openCounter), frame.constData(), frame.size(), &opened));
    QVERIFY(opened.isEmpty());

    // A refused frame leaves the object usable for the next good one.
    QByteArray good;
    QVERIFY(sender.seal(WAesGcm::counterNonce(2, 9), plain.constData(), plain.size(), &good));
    if (!otherKey) {
        QVERIFY(receiver.open(WAesGcm::counterNonce(2, 9), good.constData(), good.size(), &opened));
        QCOMPARE(opened, plain);
    }
}

void tst_WCryptography::aesGcmRefusesBadKey()
{
    WAesGcm shortKey(QByteArray(16, 'k'));
    QVERIFY(!shortKey.isValid());
    QByteArray out;
    QVERIFY(!shortKey.seal(WAesGcm::counterNonce(0, 0), "x", 1, &out));
    QVERIFY(out.isEmpty());

    WAesGcm cipher(QByteArray(WAesGcm::KeySize, 'k'));
    QVERIFY(!cipher.seal(QByteArray(8, 'n'), "x", 1, &out));
    QVERIFY(out.isEmpty());
}

void tst_WCryptography::aesGcmCounterNonce()
{
    const QByteArray nonce = WAesGcm::counterNonce(0x01020304u, 0x0a0b0c0d0e0f1011ull);
    QCOMPARE(nonce, QByteArray::fromHex("010203040a0b0c0d0e0f1011"));
}

WIVORA_TEST_GUILESS_MAIN(tst_WCryptography)
#include "tst_WCryptography.moc"
