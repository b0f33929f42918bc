// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/Signature.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSigning.h"
#include "update/SignedMessage.h"

namespace {

// Checks signatures at three levels: a detached signature over raw bytes, a signed message that
// counts only as its own kind, and the list of trusted keys grown by endorsements. Keys are
// generated afresh in the tests, and SignForTest makes real signatures with them, so a refusal
// comes from the one thing a case changes. The table of cases feeds a single parameterised test,
// while the hex, message and endorsement tests stand alone.
std::span<const std::uint8_t> Bytes(const std::string& str)
{
    return {reinterpret_cast<const std::uint8_t*>(str.data()), str.size()};
}

std::string Upper(std::string str)
{
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // a plain char may hold.
    std::transform(
        str.begin(), str.end(), str.begin(), [](unsigned char c) { return std::toupper(c); });
    return str;
}

struct SignatureCase {
    const char* pszName;
    bool bTamperData;
    bool bOtherKey;
    int nSignatureSizeChange;  // bytes added to (or, negative, cut from) the signature
    std::string strKeyOverride;  // "-" = the right key
    bool bUpperCaseKey;
    bool bExpected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const SignatureCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class VerifySignatureTest : public testing::TestWithParam<SignatureCase> {};

TEST_P(VerifySignatureTest, TrustsOnlyTheRightKeyOverTheWholeFile)
{
    const SignatureCase& c = GetParam();
    const TestKeyPair keys = MakeTestKeyPair();
    const TestKeyPair otherKeys = MakeTestKeyPair();
    // The literal is split because a hex escape takes as many hex digits as follow, and the E of
    // ELF is one.
    std::string strFile = "\x7f"
                          "ELF program bytes";
    // The head is 18 bytes long, so the file has 3018 and the byte changed below, at index 2000,
    // lies well inside the filler.
    strFile += std::string(3000, '\x01');
    std::string strSignature = SignForTest(c.bOtherKey ? otherKeys : keys, strFile);
    // The change comes after signing and flips one bit, 0x01 to 0x21, so the length stays the
    // same.
    if (c.bTamperData)
        strFile[2000] ^= 0x20;
    // The sign is turned before the cast to an unsigned type: -1 cuts one byte, 1 appends one zero
    // byte and 0 appends nothing.
    if (c.nSignatureSizeChange < 0)
        strSignature.resize(
            strSignature.size() - static_cast<std::size_t>(-c.nSignatureSizeChange));
    else
        strSignature.append(static_cast<std::size_t>(c.nSignatureSizeChange), '\0');
    // An empty override is used as it stands, so the marker for the right key has to be a text of
    // its own.
    std::string strKey = c.strKeyOverride == "-" ? keys.strPublicHex : c.strKeyOverride;
    if (c.bUpperCaseKey)
        strKey = Upper(strKey);

    EXPECT_EQ(VerifyDetachedSignature(Bytes(strFile), Bytes(strSignature), strKey), c.bExpected);
}

// The last two rows separate two faults of a key: 64 letters g are not hex digits, while 62 zeros
// are hex digits but make only 31 bytes.
const SignatureCase kSignatureCases[] = {
    {"Valid", false, false, 0, "-", false, true},
    {"UpperCaseKey", false, false, 0, "-", true, true},
    {"OneByteChanged", true, false, 0, "-", false, false},
    {"SignedByAnotherKey", false, true, 0, "-", false, false},
    {"SignatureCut", false, false, -1, "-", false, false},
    {"SignatureTooLong", false, false, 1, "-", false, false},
    {"NoKeyConfigured", false, false, 0, "", false, false},
    {"KeyNotHex", false, false, 0, std::string(64, 'g'), false, false},
    {"KeyTooShort", false, false, 0, std::string(62, '0'), false, false},
};

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, VerifySignatureTest, testing::ValuesIn(kSignatureCases),
    [](const testing::TestParamInfo<SignatureCase>& tpi) {
        return std::string(tpi.param.pszName);
    });

TEST(VerifySignatureTest, ErrorPageIsNeverTrusted)
{
    const TestKeyPair keys = MakeTestKeyPair();
    const std::string strPage = "<html><body>404 Not Found</body></html>";
    // The page stands in for its own signature, as when a server answers both requests with the
    // same error text. The next check passes no signature bytes.
    EXPECT_FALSE(VerifyDetachedSignature(Bytes(strPage), Bytes(strPage), keys.strPublicHex));
    EXPECT_FALSE(VerifyDetachedSignature(Bytes(strPage), {}, keys.strPublicHex));
}

TEST(HexTest, RoundTripsAndRefusesOtherText)
{
    const std::uint8_t bytes[] = {0x00, 0x9f, 0xa0, 0xff};
    EXPECT_EQ(ToHex(bytes), "009fa0ff");
    std::uint8_t out[4] = {};
    ASSERT_TRUE(FromHex("009FA0ff", out));
    EXPECT_TRUE(std::equal(std::begin(out), std::end(out), std::begin(bytes)));
    // The three texts have 7, 10 and 8 characters for a 4-byte buffer. The last has the right
    // length, so only its blank can be the reason for refusal.
    EXPECT_FALSE(FromHex("009fa0f", out));
    EXPECT_FALSE(FromHex("009fa0fff0", out));
    EXPECT_FALSE(FromHex("009fa0 f", out));
}

// A signature counts only for the kind of message it is checked as: each kind's message, signed
// properly, passes as its own kind and as no other.
TEST(SignedMessageTest, PassesOnlyAsItsOwnKind)
{
    const TestKeyPair keys = MakeTestKeyPair();
    const SignedKind kKinds[] = {SignedKind::Manifest, SignedKind::File, SignedKind::Key};
    for (const SignedKind signedAs : kKinds) {
        // The context line is part of the signed bytes, so it cannot be swapped afterwards without
        // spoiling the signature.
        const std::string strMessage
            = std::string(ContextLine(signedAs)) + "Version=001006000\nSize=100\n";
        const std::string strSignature = SignForTest(keys, strMessage);
        for (const SignedKind checkedAs : kKinds) {
            // Of the nine pairs only the three with equal kinds may pass, though the signature
            // itself is genuine in all nine.
            EXPECT_EQ(VerifySignedMessage(
                          checkedAs, Bytes(strMessage), Bytes(strSignature), keys.strPublicHex),
                signedAs == checkedAs)
                << ContextLine(signedAs) << " checked as " << ContextLine(checkedAs);
        }
        // The context line must come first and whole.
        const std::string strLate = "\n" + strMessage;
        // The shifted text gets a fresh signature, so the refusal comes from the place of the
        // context line and not from a changed message.
        EXPECT_FALSE(VerifySignedMessage(
            signedAs, Bytes(strLate), Bytes(SignForTest(keys, strLate)), keys.strPublicHex));
    }
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = i + 1; j < 3; ++j)
            EXPECT_FALSE(ContextLine(kKinds[i]).starts_with(ContextLine(kKinds[j])));
    }
}

// The endorsement of newKey by signer, as glaro-sign endorse writes it.
std::string Endorsement(const TestKeyPair& signer, const TestKeyPair& newKey)
{
    // What is signed is the key statement, not the bare hex. The result is the new key and the
    // signature, both in hex, joined by a comma.
    const std::string strSignature = SignForTest(signer, KeyStatement(newKey.strPublicHex));
    return newKey.strPublicHex + "," + ToHex(Bytes(strSignature));
}

// A new key is trusted when a trusted key endorses it, and endorsements chain in any order; an
// endorsement by a key nobody trusts, one signed as another kind, or a damaged one adds nothing.
TEST(TrustedKeysTest, FollowsEndorsementsFromTheBuiltInKey)
{
    const TestKeyPair k0 = MakeTestKeyPair();
    const TestKeyPair k1 = MakeTestKeyPair();
    const TestKeyPair k2 = MakeTestKeyPair();
    const TestKeyPair stranger = MakeTestKeyPair();
    // Signer and endorsed key are right here, and only the context line in the signed text differs
    // from a key statement.
    const std::string strAsManifest = k1.strPublicHex + ","
        + ToHex(Bytes(SignForTest(k0, "glaro signed manifest\nKey=" + k1.strPublicHex + "\n")));
    std::string strDamaged = Endorsement(k0, k1);
    // One hex digit is swapped for another, so the text still parses as hex and only the signature
    // check can refuse it.
    strDamaged.back() = strDamaged.back() == '0' ? '1' : '0';
    const struct {
        const char* pszName;
        std::vector<std::string> vecEndorsements;
        // The order counts, because the vectors are compared whole: the built-in key comes first,
        // then the keys in the order trust reaches them, even when the list was given backwards.
        std::vector<std::string> vecExpected;
    } kCases[] = {
        {"none", {}, {k0.strPublicHex}},
        {"one step", {Endorsement(k0, k1)}, {k0.strPublicHex, k1.strPublicHex}},
        {"a chain", {Endorsement(k0, k1), Endorsement(k1, k2)},
            {k0.strPublicHex, k1.strPublicHex, k2.strPublicHex}},
        {"a chain given backwards", {Endorsement(k1, k2), Endorsement(k0, k1)},
            {k0.strPublicHex, k1.strPublicHex, k2.strPublicHex}},
        {"by a key nobody trusts", {Endorsement(stranger, k1), Endorsement(k1, k2)},
            {k0.strPublicHex}},
        {"signed as a manifest", {strAsManifest}, {k0.strPublicHex}},
        {"damaged", {strDamaged}, {k0.strPublicHex}},
        {"not an endorsement", {"x", k1.strPublicHex, ","}, {k0.strPublicHex}},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(TrustedKeys(k0.strPublicHex, c.vecEndorsements), c.vecExpected) << c.pszName;
    EXPECT_TRUE(TrustedKeys("", {Endorsement(k0, k1)}).empty());
    // A built-in key in upper case comes back in the spelling of strPublicHex.
    EXPECT_EQ(TrustedKeys(Upper(k0.strPublicHex), {}), std::vector<std::string>{k0.strPublicHex});
}

}  // namespace
