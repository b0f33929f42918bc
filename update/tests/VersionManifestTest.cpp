/*
 * Checks how an update manifest is read, compared and accepted. The loose key search of
 * ReadVersionManifest comes first, then the strict line reading of ReadSignedManifest and the byte
 * order of CompareVersionText. After that, CHttpDownloader::CheckVersion runs against a local
 * server that hands out a manifest and its signature, and the outcome must be Newer, NotNewer or
 * Failed. The last test gives IsManifestInForce a clock of its own. The tables are built at
 * start-up from strings and key pairs defined above them, so those definitions must stay ahead of
 * their uses.
 */
#include "update/VersionManifest.h"

#include <cctype>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "TestHttpServer.h"
#include "TestSigning.h"
#include "update/HttpDownloader.h"
#include "update/Signature.h"
#include "update/SignedMessage.h"

namespace {

// Holds the manifest's texts as std::string, so that one comparison covers all seven by content.
// The table rows fill it by position, so the member order here is also the column order there.
struct Fields {
    std::string Version, Name, Location, Size, Param, Delay, Flag;
    bool operator==(const Fields&) const = default;
};

// Lets a failed comparison show every field by name, which makes the differing one easy to find.
std::ostream& operator<<(std::ostream& os, const Fields& f)
{
    return os << "{Version=" << f.Version << " Name=" << f.Name << " Location=" << f.Location
              << " Size=" << f.Size << " Param=" << f.Param << " Delay=" << f.Delay
              << " Flag=" << f.Flag << "}";
}

// The values are matched to Fields by position and all have the same type, so a swapped pair would
// still compile and only show up as failing rows.
Fields FieldsOf(const VersionManifest& m)
{
    return {m.Version, m.Name, m.Location, m.Size, m.Param, m.Delay, m.Flag};
}

struct ManifestCase {
    const char* pszName;
    std::string strText;
    Fields expected;
};

void PrintTo(const ManifestCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class ReadManifestTest : public testing::TestWithParam<ManifestCase> {};

TEST_P(ReadManifestTest, ReadsEachKeyOnItsOwn)
{
    const ManifestCase& c = GetParam();
    // The bytes are followed by more text that must not be read: they are not terminated.
    const std::string strBuffer = c.strText + "9999 Flag=7";
    // Starts fresh for each row, so an empty expected field means that the key was not found or
    // had no value.
    VersionManifest manifest;
    // The length passed is that of the row's text, not of the longer buffer. Reading past it would
    // turn "Size=42" into 429999 and pick up a Flag of 7.
    ReadVersionManifest(
        {reinterpret_cast<const std::uint8_t*>(strBuffer.data()), c.strText.size()}, manifest);
    EXPECT_EQ(FieldsOf(manifest), c.expected);
}

// A key counts at its first occurrence anywhere, even inside another value: "Size7/glaro" in the
// Location gives the Size "7/glaro", and the later "Size=12345" is not used. Values that are too
// long are cut without an error, Version after 12 characters, Delay after 4 and Flag after 2,
// whereas ReadSignedManifest refuses the whole text.
const ManifestCase kManifestCases[] = {
    {"EqualsWithBlanks",
        "Version = 001006000\r\nName = glaro\r\nLocation = http://h/glaro\r\nSize = 12345\r\n"
        "Param = -x\r\nDelay = 800\r\nFlag = 1\r\n",
        {"001006000", "glaro", "http://h/glaro", "12345", "-x", "800", "1"}},
    {"EqualsOnly", "Version=001006000\nFlag=2\n", {"001006000", "", "", "", "", "", "2"}},
    {"Tab", "Version\t001006000\n", {"001006000", "", "", "", "", "", ""}},
    {"NothingBetween", "Version001006000\n", {"001006000", "", "", "", "", "", ""}},
    {"AnyOrder", "Flag=3\nDelay=10\nVersion=002000000\nSize=9\n",
        {"002000000", "", "", "9", "", "10", "3"}},
    {"KeyInsideAnEarlierValueCounts", "Location=http://h/Size7/glaro\nSize=12345\n",
        {"", "", "http://h/Size7/glaro", "7/glaro", "", "", ""}},
    {"ValueEndsAtBlankOrTab", "Param=-a -b\nName=x\ty\n", {"", "x", "", "", "-a", "", ""}},
    {"LongValuesAreCut", "Version=0010050001234567\nDelay=123456\nFlag=123\n",
        {"001005000123", "", "", "", "", "1234", "12"}},
    {"KeyAtTheVeryEndIsEmpty", "Version=001006000\nFlag", {"001006000", "", "", "", "", "", ""}},
    {"ValueRunsToTheEndOfTheBytes", "Size=42", {"", "", "", "42", "", "", ""}},
    {"ErrorPageHasNoKeys", "<html><body>404 Not Found</body></html>", {}},
    {"KeysAreCaseSensitive", "version=001006000\nFLAG=1\n", {}},
    {"EmptyBytes", "", {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReadManifestTest, testing::ValuesIn(kManifestCases),
    [](const testing::TestParamInfo<ManifestCase>& tpi) { return std::string(tpi.param.pszName); });

TEST(ReadManifestTest, MissingKeyLeavesTheFieldAsItWas)
{
    VersionManifest manifest;
    // A marker is needed to tell a field left alone from one that was emptied. The reader does not
    // reset the manifest, so whoever reuses one keeps old values for keys the new text lacks.
    std::strcpy(manifest.Param, "kept");
    const std::string strText = "Version=001006000\n";
    ReadVersionManifest(
        {reinterpret_cast<const std::uint8_t*>(strText.data()), strText.size()}, manifest);
    EXPECT_STREQ(manifest.Param, "kept");
    EXPECT_STREQ(manifest.Version, "001006000");
}

// The expected result is for pszVersion on the left; the test derives the swapped call from it by
// changing the sign.
struct CompareCase {
    const char* pszName;
    const char* pszVersion;
    int nExpected;  // against "001005000"
};

void PrintTo(const CompareCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

// The signed manifest is read line by line, each key spelt exactly; what it cannot read exactly
// it refuses whole.
TEST(ReadSignedManifestTest, ReadsExactLinesAndRefusesWhatItCannotReadExactly)
{
    // The three value columns are compared only when bRead is true. "VersionX=9" is an unknown key
    // and " Version=1" does not start with its key, so both are passed over without harm, while a
    // repeated key or a value that is too long makes the whole text fail.
    const struct {
        const char* pszName;
        std::string strText;
        bool bRead;
        std::string strVersion;
        std::string strLocation;
        std::string strPlatform;
    } kCases[] = {
        {"LfAndCrLf",
            "glaro signed manifest\nVersion=001006000\r\nLocation=https://h/g\nPlatform=p", true,
            "001006000", "https://h/g", "p"},
        {"UnknownKeysAndOtherLinesPassedOver",
            "glaro signed manifest\nComment: hi\nVersionX=9\nVersion=001006000\n", true,
            "001006000", "", ""},
        {"KeysSpeltExactly", "glaro signed manifest\nversion=001006000\n Version=1\n", true, "", "",
            ""},
        {"ValueEndsAtABlank", "glaro signed manifest\nLocation=https://h/a b\tc\n", true, "",
            "https://h/a", ""},
        {"NoContextLine", "Version=001006000\n", false, "", "", ""},
        {"ContextLineWithoutItsEnd", "glaro signed manifest", false, "", "", ""},
        {"KeyTwice", "glaro signed manifest\nVersion=001006000\nVersion=001007000\n", false, "", "",
            ""},
        {"ValueTooLong", "glaro signed manifest\nVersion=00100600000000\n", false, "", "", ""},
        {"PlatformTooLong", "glaro signed manifest\nPlatform=" + std::string(34, 'p') + "\n", false,
            "", "", ""},
    };
    for (const auto& c : kCases) {
        VersionManifest manifest;
        // This marker serves both outcomes: a successful read must clear it although no row's text
        // has a Name line, and a refused one must leave it.
        std::strcpy(manifest.Name, "kept");
        const bool bRead = ReadSignedManifest(
            {reinterpret_cast<const std::uint8_t*>(c.strText.data()), c.strText.size()}, manifest);
        EXPECT_EQ(bRead, c.bRead) << c.pszName;
        if (bRead) {
            EXPECT_EQ(manifest.Version, c.strVersion) << c.pszName;
            EXPECT_EQ(manifest.Location, c.strLocation) << c.pszName;
            EXPECT_EQ(manifest.Platform, c.strPlatform) << c.pszName;
            EXPECT_STREQ(manifest.Name, "") << c.pszName;  // a read manifest is all its own
        } else {
            // A refusal must not leave a half-filled manifest behind; Name stands for the rest of
            // the caller's object here.
            EXPECT_STREQ(manifest.Name, "kept") << c.pszName;
        }
    }
}

class CompareVersionTest : public testing::TestWithParam<CompareCase> {};

TEST_P(CompareVersionTest, ComparesAsText)
{
    EXPECT_EQ(CompareVersionText(GetParam().pszVersion, "001005000"), GetParam().nExpected);
    // Swapping the arguments must flip the sign. As the values are compared for equality, the
    // function has to return exactly -1, 0 or 1, not just any negative or positive number.
    EXPECT_EQ(CompareVersionText("001005000", GetParam().pszVersion), -GetParam().nExpected);
}

// The order is that of the text, not of the number: "9000" is above "001005000" because '9' is
// greater than '0' in the first place. Versions therefore sort properly only when padded to the
// same width. The last row starts with byte 0xe3, which would be negative as a signed char and
// sort below '0'; the expected 1 demands an unsigned comparison.
const CompareCase kCompareCases[] = {
    {"Equal", "001005000", 0},
    {"OneRevisionAbove", "001005001", 1},
    {"OneMinorAbove", "001006000", 1},
    {"OneRevisionBelow", "001004999", -1},
    {"SevenDigitsNewerByFirstDigit", "1006000", 1},
    {"NoLeadingZerosOlderStillCountsAsNewer", "9000", 1},
    {"PrefixIsSmaller", "00100500", -1},
    {"EmptyIsSmallest", "", -1},
    {"BytesAboveAsciiCompareUnsigned", "\xe3\x81\x82", 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, CompareVersionTest, testing::ValuesIn(kCompareCases),
    [](const testing::TestParamInfo<CompareCase>& tpi) { return std::string(tpi.param.pszName); });

// One publisher key for all cases; another one for foreign signatures.
const TestKeyPair& Publisher()
{
    // Created on first use and then kept, so the signatures in the tables and the keys they are
    // checked against belong to the same pair. A new pair for each call would make the good rows
    // fail.
    static const TestKeyPair keys = MakeTestKeyPair();
    return keys;
}

const TestKeyPair& Stranger()
{
    static const TestKeyPair keys = MakeTestKeyPair();
    return keys;
}

using Check = CHttpDownloader::VersionCheck;

// What is served as manifest and as signature is set independently, so a row can pair a text with
// a signature made over another text or by another key.
struct SignedCase {
    const char* pszName;
    TestResponse manifest;
    TestResponse signature;
    Check expected;
    // Rows that name no key are checked against the publisher's, so a signature by Stranger()
    // fails without further setup.
    std::string strKey = Publisher().strPublicHex;
};

void PrintTo(const SignedCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

TestResponse Body(std::string strBody, int nStatus = 200)
{
    TestResponse response;
    response.nStatus = nStatus;
    response.strBody = std::move(strBody);
    return response;
}

std::string Upper(std::string str)
{
    // The cast to unsigned char matters because std::toupper is undefined for negative values
    // other than EOF.
    for (char& c : str)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return str;
}

// The signature covers exactly the bytes in strData. A row must pass the very text it serves
// unless the mismatch is what it tests.
TestResponse SignedBy(const TestKeyPair& keys, const std::string& strData)
{
    return Body(SignForTest(keys, strData));
}

// A manifest is a signed message of its own kind: its context line comes first. It names the
// program file's size, SHA-256 and platform.
const std::string kContext = "glaro signed manifest\n";
const std::string kHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// It counts from when it was signed until it expires (here: 2001 to 2100).
const std::string kTimes = "Issued=1000000000\r\nExpires=4102444800\r\n";
// Joined from the constants above while the program starts. Within one source file they are
// initialised from top to bottom, so moving this above kHash or kTimes would read strings not yet
// constructed.
const std::string kFileLines
    = "Size=100\r\nSHA256=" + kHash + "\r\nPlatform=" + std::string(kPlatform) + "\r\n" + kTimes;
// Kept without the context line so that the same lines can follow a different first line further
// down.
const std::string kNewerLines
    = "Name=glaro\r\nVersion=001006000\r\nLocation=http://h/glaro\r\n" + kFileLines;
const std::string kNewer = kContext + kNewerLines;
// Carries the version that the tests pass as the installed one, so this valid manifest must give
// NotNewer rather than Failed.
const std::string kSame
    = kContext + "Version=001005000\r\nLocation=http://h/glaro\r\n" + kFileLines;
const std::string kOlder
    = kContext + "Version=001004000\r\nLocation=http://h/glaro\r\n" + kFileLines;
// Signed properly, but not naming the one file for this machine.
const std::string kOtherPlatform = kContext + "Version=001006000\r\nSize=100\r\nSHA256=" + kHash
    + "\r\nPlatform=windows-arm64\r\n" + kTimes;
// Only the SHA256 line is left out here, so its absence is the reason for the refusal.
const std::string kNoHash = kContext
    + "Version=001006000\r\nSize=100\r\nPlatform=" + std::string(kPlatform) + "\n" + kTimes;
const std::string kUpperHash = kContext + "Version=001006000\r\nSize=100\r\nSHA256=" + Upper(kHash)
    + "\r\nPlatform=" + std::string(kPlatform) + "\n";
const std::string kNoSize = kContext + "Version=001006000\r\nSize=0\r\nSHA256=" + kHash
    + "\r\nPlatform=" + std::string(kPlatform) + "\n" + kTimes;
// Signed properly, but stale or without a time.
const std::string kFileOnly = "Size=100\r\nSHA256=" + kHash + "\r\nPlatform=" + kPlatform + "\r\n";
// Expires 86400 seconds, one day, after its issue time in 2001, so it is long past by any present
// clock.
const std::string kExpired = kContext + "Version=001006000\r\n" + kFileOnly
    + "Issued=1000000000\r\nExpires=1000086400\r\n";
// The expiry still lies ahead, in 2100, and the issue time is one second later. The row thus tests
// the order of the two times, not an expiry already reached.
const std::string kIssuedAfterExpiry = kContext + "Version=001006000\r\n" + kFileOnly
    + "Issued=4102444801\r\nExpires=4102444800\r\n";
const std::string kNoExpiry
    = kContext + "Version=001006000\r\n" + kFileOnly + "Issued=1000000000\r\n";
// kNewer already has a Version line, so the text names two versions; it must be refused rather
// than have either one picked.
const std::string kTwice = kNewer + "Version=001007000\r\n";
// Other signed texts that hold a version: none of them passes as a manifest.
const std::string kWithoutContext = kNewerLines;
const std::string kReleaseStatement = "glaro release\nVersion=001006000\nSize=100\nSHA256=00\n";
// Apart from the first line this equals kNewer, so only the context line keeps a signed message of
// another kind from passing as a manifest.
const std::string kKeyMessage = "glaro signed key\n" + kNewerLines;
const std::string kFileMessage = "glaro signed file\n" + kNewerLines;
const std::string kNotAManifest = "<html><body>Versions and more</body></html>";
// ReadVersionManifest would find a version in the middle of this page, which makes it a good check
// that CheckVersion does not settle for a key found anywhere.
const std::string kErrorPage = "<html>Version=001006000 is not here</html>";

TestResponse EndlessManifest()
{
    TestResponse response = Body("Version=001006000\r\n");
    response.bEndless = true;
    return response;
}

class CheckVersionTest : public testing::TestWithParam<SignedCase> {};

// Only a manifest whose signature verifies over its exact bytes says anything; everything else
// is a failed check, never "up to date".
TEST_P(CheckVersionTest, OnlyAVerifiedManifestCounts)
{
    GLARO_SKIP_WITHOUT_LOOPBACK();
    const SignedCase& c = GetParam();
    CTestHttpServer server;
    server.Serve("/version.txt", c.manifest);
    // CheckVersion is given the manifest's address only; the signature is looked for at the same
    // address with ".sig" added.
    server.Serve("/version.txt.sig", c.signature);
    CHttpDownloader downloader;
    CHttpDownloader::Limits limits;
    // Set before the check begins, with a short deadline so that a response that does not end
    // cannot hold up the run for long.
    limits.nDeadlineMs = 1500;
    downloader.SetLimits(limits);

    EXPECT_EQ(
        downloader.CheckVersion(server.Url("/version.txt"), "001005000", c.strKey), c.expected);
    // Holds for every outcome: the fetched texts must not remain as downloaded data that a caller
    // could take for a program file.
    EXPECT_EQ(downloader.GetData(), nullptr);
    if (c.expected == Check::Failed) {
        // After a failure no version may be readable, so a caller that ignores the result still
        // finds nothing to act on.
        EXPECT_STREQ(downloader.Manifest().Version, "");
    }
}

// The rows named for signed but unsuitable texts carry a matching signature, so the content itself
// has to be refused. In ContextLineAfterABlank, for example, the blank is both served and signed,
// and only the position of the context line is wrong. Tampered is the opposite: the text would be
// acceptable, but its added Flag line is not covered by the signature.
const SignedCase kSignedCases[] = {
    {"NewerSigned", Body(kNewer), SignedBy(Publisher(), kNewer), Check::Newer},
    {"SameSigned", Body(kSame), SignedBy(Publisher(), kSame), Check::NotNewer},
    {"OlderSigned", Body(kOlder), SignedBy(Publisher(), kOlder), Check::NotNewer},
    {"Unsigned", Body(kNewer), Body("<html>404</html>", 404), Check::Failed},
    {"Tampered", Body(kNewer + "Flag=3\r\n"), SignedBy(Publisher(), kNewer), Check::Failed},
    {"ForeignKey", Body(kNewer), SignedBy(Stranger(), kNewer), Check::Failed},
    {"NoKeyTrustsNothing", Body(kNewer), SignedBy(Publisher(), kNewer), Check::Failed, ""},
    {"SignatureTooLong", Body(kNewer), Body(SignForTest(Publisher(), kNewer) + "x"), Check::Failed},
    {"NotAManifestEvenSigned", Body(kNotAManifest), SignedBy(Publisher(), kNotAManifest),
        Check::Failed},
    {"ErrorPageEvenSigned", Body(kErrorPage, 404), SignedBy(Publisher(), kErrorPage),
        Check::Failed},
    {"EmptyManifest", Body(""), SignedBy(Publisher(), ""), Check::Failed},
    {"WithoutItsContextLine", Body(kWithoutContext), SignedBy(Publisher(), kWithoutContext),
        Check::Failed},
    {"ReleaseStatementSigned", Body(kReleaseStatement), SignedBy(Publisher(), kReleaseStatement),
        Check::Failed},
    {"KeyMessageSigned", Body(kKeyMessage), SignedBy(Publisher(), kKeyMessage), Check::Failed},
    {"FileMessageSigned", Body(kFileMessage), SignedBy(Publisher(), kFileMessage), Check::Failed},
    {"ForAnotherPlatform", Body(kOtherPlatform), SignedBy(Publisher(), kOtherPlatform),
        Check::Failed},
    {"WithoutTheFilesHash", Body(kNoHash), SignedBy(Publisher(), kNoHash), Check::Failed},
    {"HashNotInLowerCase", Body(kUpperHash), SignedBy(Publisher(), kUpperHash), Check::Failed},
    {"SizeZero", Body(kNoSize), SignedBy(Publisher(), kNoSize), Check::Failed},
    {"Expired", Body(kExpired), SignedBy(Publisher(), kExpired), Check::Failed},
    {"IssuedAfterItsExpiry", Body(kIssuedAfterExpiry), SignedBy(Publisher(), kIssuedAfterExpiry),
        Check::Failed},
    {"WithoutExpiry", Body(kNoExpiry), SignedBy(Publisher(), kNoExpiry), Check::Failed},
    {"AKeyTwice", Body(kTwice), SignedBy(Publisher(), kTwice), Check::Failed},
    {"ContextLineAfterABlank", Body(" " + kNewer), SignedBy(Publisher(), " " + kNewer),
        Check::Failed},
    {"EndlessManifest", EndlessManifest(), SignedBy(Publisher(), kNewer), Check::Failed},
};

INSTANTIATE_TEST_SUITE_P(Cases, CheckVersionTest, testing::ValuesIn(kSignedCases),
    [](const testing::TestParamInfo<SignedCase>& tpi) { return std::string(tpi.param.pszName); });

// A manifest signed with a new key counts when it carries the endorsement of that key by the key
// glaro trusts; signed with a key nobody endorsed, or endorsed by a stranger, it does not.
TEST(CheckVersionFetchTest, ANewKeyCountsOnlyEndorsed)
{
    GLARO_SKIP_WITHOUT_LOOPBACK();
    const TestKeyPair newKey = MakeTestKeyPair();
    // Builds the value of an Endorse line: the endorsed public key in hex, a comma, then the
    // signer's signature in hex. What is signed is the KeyStatement of that key, not the bare key,
    // and the raw signature bytes need the hex form to fit into a line of text.
    const auto endorsement = [](const TestKeyPair& signer, const TestKeyPair& key) {
        const std::string strSignature = SignForTest(signer, KeyStatement(key.strPublicHex));
        return key.strPublicHex + ","
            + ToHex(
                {reinterpret_cast<const std::uint8_t*>(strSignature.data()), strSignature.size()});
    };
    // In the last row the trusted key's endorsement is genuine but names Stranger(), while the
    // manifest is signed by newKey. An endorsement only helps the very key that made the
    // manifest's signature.
    const struct {
        const char* pszName;
        std::string strEndorseLines;
        Check expected;
    } kCases[] = {
        {"endorsed by the trusted key", "Endorse=" + endorsement(Publisher(), newKey) + "\n",
            Check::Newer},
        {"not endorsed", "", Check::Failed},
        {"endorsed by a stranger", "Endorse=" + endorsement(Stranger(), newKey) + "\n",
            Check::Failed},
        {"another key endorsed", "Endorse=" + endorsement(Publisher(), Stranger()) + "\n",
            Check::Failed},
    };
    for (const auto& c : kCases) {
        // The Endorse line is added before signing, so the manifest's own signature covers it as
        // well.
        const std::string strManifest = kNewer + c.strEndorseLines;
        CTestHttpServer server;
        server.Serve("/version.txt", Body(strManifest));
        server.Serve("/version.txt.sig", SignedBy(newKey, strManifest));
        CHttpDownloader downloader;
        // The key passed in stays the publisher's although newKey signed the manifest; the Endorse
        // line is the only link between the two.
        EXPECT_EQ(downloader.CheckVersion(
                      server.Url("/version.txt"), "001005000", Publisher().strPublicHex),
            c.expected)
            << c.pszName;
    }
}

// One downloader makes all three checks in turn, which also shows that a result does not leak into
// the next check.
TEST(CheckVersionFetchTest, FillsTheManifestAndAnUnreachableServerFails)
{
    GLARO_SKIP_WITHOUT_LOOPBACK();
    CTestHttpServer server;
    server.Serve("/version.txt", Body(kNewer));
    server.Serve("/version.txt.sig", SignedBy(Publisher(), kNewer));
    CHttpDownloader downloader;
    EXPECT_EQ(
        downloader.CheckVersion(server.Url("/version.txt"), "001005000", Publisher().strPublicHex),
        Check::Newer);
    EXPECT_STREQ(downloader.Manifest().Version, "001006000");
    EXPECT_STREQ(downloader.Manifest().Location, "http://h/glaro");
    EXPECT_STREQ(downloader.Manifest().Size, "100");
    EXPECT_EQ(downloader.Manifest().Sha256, kHash);
    EXPECT_STREQ(downloader.Manifest().Platform, kPlatform);
    // Same manifest, but the installed version now equals the offered one, so the answer changes
    // with the second argument alone.
    EXPECT_EQ(
        downloader.CheckVersion(server.Url("/version.txt"), "001006000", Publisher().strPublicHex),
        Check::NotNewer);

    const std::string strUnreachable
        = "http://127.0.0.1:" + std::to_string(CTestHttpServer::UnusedPort()) + "/version.txt";
    EXPECT_EQ(downloader.CheckVersion(strUnreachable, "001005000", Publisher().strPublicHex),
        Check::Failed);
    // The earlier checks had filled in 001006000, so a failed check has to clear the manifest and
    // not merely leave it unfilled.
    EXPECT_STREQ(downloader.Manifest().Version, "");
}

// A manifest counts up to the second before its expiry, by the clock the check is given.
TEST(ManifestInForceTest, CountsUntilItsExpiry)
{
    VersionManifest manifest;
    const std::string strText = kContext + "Version=001006000\nSize=1\nSHA256=" + kHash
        + "\nPlatform=p\nIssued=1000\nExpires=2000\n";
    // An assertion that stops the test, because the rows below mean nothing without the times and
    // platform read here.
    ASSERT_TRUE(ReadSignedManifest(
        {reinterpret_cast<const std::uint8_t*>(strText.data()), strText.size()}, manifest));
    // The expiry second itself no longer counts: 1999 passes and 2000 does not. The value 1u << 31
    // is one more than a signed 32-bit integer can hold; if the time were narrowed to that it
    // would turn negative and seem to lie before the expiry. The rows at 1500 are within the
    // period, so only the platform decides them.
    const struct {
        std::int64_t nNow;
        const char* pszPlatform;
        bool bInForce;
    } kCases[] = {
        {500, "p", true},  // before its issue time: a clock behind is no attack
        {1999, "p", true},
        {2000, "p", false},
        {1u << 31, "p", false},
        {1500, "q", false},
        {1500, "", false},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(IsManifestInForce(manifest, c.pszPlatform, c.nNow), c.bInForce)
            << c.nNow << " " << c.pszPlatform;
}

}  // namespace
