// SPDX-License-Identifier: GPL-3.0-or-later
// glaro-sign: the publisher's tool for signed updates.
//   glaro-sign keygen SECRET_FILE   makes a key pair, writes the secret key to SECRET_FILE (a new
//                                   file, readable by its owner only) and prints the public key
//                                   as the hex text for GLARO_UPDATE_PUBLIC_KEY
//   glaro-sign sign SECRET_FILE FILE  writes the detached signature of FILE to FILE.sig
//   glaro-sign publish --key SECRET_FILE --version NINE_DIGITS --url BASE_URL --out DIR
//                      [--flag N] [--delay MS] [--param ARG] [--name NAME]
//                      [--platform PLATFORM] [--expires DAYS] [--updater UPDATE]
//                      [--endorse FILE] PROGRAM
//                                   makes a whole release in DIR: version.txt and its signature
//                                   version.txt.sig, the program file under its own name,
//                                   PROGRAM.file.sig, the signature of its file statement (name,
//                                   platform, version, size and SHA-256, update/Release.h), and
//                                   PROGRAM.sig, that of the older release statement (version,
//                                   size and SHA-256) for the Update of earlier releases
//                                   The manifest counts for DAYS days (default 30) from now.
//   glaro-sign refresh --key SECRET_FILE [--expires DAYS] DIR
//                                   signs DIR/version.txt again with a new issue time and expiry
//                                   (DAYS from now, default 30): the same release, fresh
//                                   --updater: the release carries this Update program too
//                                   (UPDATE and UPDATE.file.sig); --endorse: the endorsements
//                                   (FILE, from endorse) that make the signing key trusted
//   glaro-sign endorse --key OLD_SECRET_FILE --out FILE NEW_PUBLIC_KEY
//                                   appends to FILE the endorsement of a new publisher key by
//                                   the old one
// The secret key file holds the 64 raw bytes of the secret key; the signature file holds the 64
// raw signature bytes. Exit status 0 on success, 1 on failure, 2 for wrong usage.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "update/HttpDownloader.h"
#include "update/Release.h"
#include "update/Signature.h"
#include "update/SignedMessage.h"
#include "update/UpdateConfig.h"
#include "update/UpdaterArgs.h"
#include "update/VersionManifest.h"

namespace {

// Keeps a secret in memory that is wiped when it goes.
class CSecret {
public:
    CSecret() { sodium_memzero(m_bytes, sizeof m_bytes); }
    ~CSecret() { sodium_memzero(m_bytes, sizeof m_bytes); }
    CSecret(const CSecret&) = delete;
    CSecret& operator=(const CSecret&) = delete;
    unsigned char* Data() { return m_bytes; }
    static constexpr std::size_t Size() { return crypto_sign_SECRETKEYBYTES; }

private:
    unsigned char m_bytes[crypto_sign_SECRETKEYBYTES];
};

int Fail(const std::string& strWhat)
{
    std::fprintf(stderr, "glaro-sign: %s\n", strWhat.c_str());
    return 1;
}

std::string Reason(const std::string& strWhat)
{
    return strWhat + ": " + std::strerror(errno);
}

bool WriteAll(int nFd, const unsigned char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t nWritten = ::write(nFd, p, n);
        if (nWritten < 0 && errno == EINTR)
            continue;
        if (nWritten <= 0)
            return false;
        p += nWritten;
        n -= static_cast<std::size_t>(nWritten);
    }
    return true;
}

// Writes bytes to a file that must not exist yet (keygen) or is replaced (sign).
bool WriteNewFile(
    const std::string& strPath, const unsigned char* p, std::size_t n, bool bExclusive, mode_t mode)
{
    const int nFlags = O_WRONLY | O_CREAT | O_CLOEXEC | (bExclusive ? O_EXCL : O_TRUNC);
    const int nFd = ::open(strPath.c_str(), nFlags, mode);
    if (nFd < 0)
        return false;
    const bool bWritten = WriteAll(nFd, p, n) && ::fsync(nFd) == 0;
    const bool bClosed = ::close(nFd) == 0;
    if (!bWritten || !bClosed) {
        const int nErr = errno;
        ::unlink(strPath.c_str());
        errno = nErr;
        return false;
    }
    return true;
}

int KeyGen(const std::string& strSecretFile)
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    CSecret secret;
    crypto_sign_keypair(publicKey, secret.Data());
    if (!WriteNewFile(strSecretFile, secret.Data(), CSecret::Size(), true, 0600))
        return Fail(Reason("cannot create " + strSecretFile));
    char hex[2 * crypto_sign_PUBLICKEYBYTES + 1];
    sodium_bin2hex(hex, sizeof hex, publicKey, sizeof publicKey);
    std::printf("%s\n", hex);
    return 0;
}

// Reads the secret key; an empty text when it is fine, else why not. A key file that others may
// read (any group or other permission bit) is refused: the key is no longer the publisher's alone.
std::string ReadSecret(const std::string& strSecretFile, CSecret& secret)
{
    struct stat st {};
    if (::stat(strSecretFile.c_str(), &st) != 0)
        return Reason("cannot read " + strSecretFile);
    if ((st.st_mode & 0077) != 0)
        return strSecretFile
            + " may be read by others (chmod 600 it, and make a new key if others "
              "did read it)";
    std::ifstream keyFile(strSecretFile, std::ios::binary);
    if (!keyFile)
        return "cannot read " + strSecretFile;
    keyFile.read(reinterpret_cast<char*>(secret.Data()), CSecret::Size());
    if (keyFile.gcount() != static_cast<std::streamsize>(CSecret::Size()) || keyFile.get() != EOF)
        return strSecretFile + " is not a secret key made by glaro-sign keygen";
    return {};
}

bool ReadFile(const std::string& strFile, std::vector<unsigned char>& data)
{
    std::ifstream file(strFile, std::ios::binary);
    if (!file)
        return false;
    data.assign((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return !file.bad();
}

// Signs data and writes the signature to strSigFile; an empty text on success, else why not.
std::string WriteSignature(CSecret& secret, const std::string& strSecretFile,
    std::span<const unsigned char> data, const std::string& strSigFile)
{
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, data.data(), data.size(), secret.Data());
    // The public key is the second half of the secret key: check the signature as Update will.
    if (crypto_sign_verify_detached(
            signature, data.data(), data.size(), secret.Data() + crypto_sign_SEEDBYTES)
        != 0)
        return strSecretFile + " is not a valid secret key";
    if (!WriteNewFile(strSigFile, signature, sizeof signature, false, 0644))
        return Reason("cannot write " + strSigFile);
    return {};
}

int Sign(const std::string& strSecretFile, const std::string& strFile)
{
    CSecret secret;
    if (const std::string strErr = ReadSecret(strSecretFile, secret); !strErr.empty())
        return Fail(strErr);
    std::vector<unsigned char> data;
    if (!ReadFile(strFile, data))
        return Fail("cannot read " + strFile);
    if (const std::string strErr = WriteSignature(secret, strSecretFile, data, strFile + ".sig");
        !strErr.empty())
        return Fail(strErr);
    return 0;
}

// A value of the manifest: values end at blanks and line ends, so none may hold them.
bool IsManifestValue(const std::string& strValue)
{
    return strValue.find_first_of(" \t\r\n\v\f") == std::string::npos;
}

bool IsDecimal(const std::string& strValue)
{
    return !strValue.empty() && strValue.find_first_not_of("0123456789") == std::string::npos;
}

// True for an http:// address of this machine (127.x.x.x, localhost, [::1]): a release tried out
// locally, which no user's glaro can reach.
bool IsLoopbackHttp(const std::string& strUrl)
{
    std::string strHost;
    std::string strPath;
    int nPort = 0;
    if (!strUrl.starts_with("http://")
        || !CHttpDownloader::ParseUrl(strUrl, strHost, strPath, nPort))
        return false;
    return strHost == "localhost" || strHost == "[::1]"
        || (strHost.starts_with("127.")
            && strHost.find_first_not_of("0123456789.") == std::string::npos);
}

std::string BaseName(const std::string& strPath)
{
    const std::size_t nSlash = strPath.rfind('/');
    return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

// How long a manifest counts when --expires does not say: a month, refreshed well before.
constexpr const char* kDefaultExpiryDays = "30";

bool ReadDays(const std::string& strDays, std::int64_t& nDays)
{
    if (!IsDecimal(strDays) || strDays.size() > 4)
        return false;
    nDays = std::stoll(strDays);
    return nDays >= 1 && nDays <= 3650;
}

// The lines that say when a manifest was signed and until when it counts: from now for nDays.
std::string FreshnessLines(std::int64_t nDays)
{
    const std::int64_t nNow = static_cast<std::int64_t>(std::time(nullptr));
    return "Issued=" + std::to_string(nNow) + "\r\nExpires=" + std::to_string(nNow + nDays * 86400)
        + "\r\n";
}

// publish: see the top of this file.
int Publish(const std::map<std::string, std::string>& options, const std::string& strProgram)
{
    const auto get = [&](const char* pszKey, const char* pszDefault) {
        const auto it = options.find(pszKey);
        return it == options.end() ? std::string(pszDefault) : it->second;
    };
    const std::string strKey = get("--key", "");
    const std::string strVersion = get("--version", "");
    std::string strBase = get("--url", "");
    const std::string strOut = get("--out", "");
    const std::string strFlag = get("--flag", "1");
    const std::string strDelay = get("--delay", "500");
    const std::string strParam = get("--param", "");
    const std::string strName = get("--name", "glaro");
    const std::string strPlatform = get("--platform", kPlatform);
    const std::string strExpires = get("--expires", kDefaultExpiryDays);
    const std::string strFileName = BaseName(strProgram);

    if (!IsVersionText(strVersion))
        return Fail("the version must be nine digits, e.g. 001006000");
    while (strBase.ends_with('/'))
        strBase.pop_back();
    const std::string strLocation = strBase + "/" + strFileName;
    if (!(strBase.starts_with("https://") || IsLoopbackHttp(strBase))
        || CHttpDownloader::RequestUrl(strLocation).empty())
        return Fail("the URL must be an https:// address without blanks (http:// only for this "
                    "machine's own address, to try a release out)");
    // ".sig" is appended to the path; keep addresses plain so every client finds it.
    if (strLocation.find_first_of("?#") != std::string::npos)
        return Fail("the URL must not hold a query or fragment ('?' or '#')");
    if (strFileName.empty() || !IsManifestValue(strFileName) || !IsManifestValue(strName))
        return Fail("the program's file name and --name must not hold blanks");
    if (!IsDecimal(strFlag) || !IsDecimal(strDelay) || strFlag.size() > 2 || strDelay.size() > 4)
        return Fail("--flag takes up to 2 digits and --delay up to 4");
    if (!IsManifestValue(strParam) || IsOptionArgument(strParam))
        return Fail("--param must be one plain word: no blanks and no option (glaro takes none)");
    if (strOut.empty())
        return Fail("--out names the folder the release is written to");
    std::int64_t nDays = 0;
    if (!ReadDays(strExpires, nDays))
        return Fail("--expires takes a number of days from 1 to 3650");
    if (strPlatform.empty()
        || strPlatform.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                         "0123456789-_")
            != std::string::npos)
        return Fail("--platform takes letters, digits, '-' and '_' (e.g. linux-x86_64)");

    CSecret secret;
    if (const std::string strErr = ReadSecret(strKey, secret); !strErr.empty())
        return Fail(strErr);
    std::vector<unsigned char> program;
    if (!ReadFile(strProgram, program))
        return Fail("cannot read " + strProgram);
    std::string strCarried;
    if (!FindInstalledVersion(program, strCarried))
        return Fail(strProgram + " carries no version marker (not a glaro program file?)");
    if (strCarried != strVersion)
        return Fail(strProgram + " does not carry the version " + strVersion
            + " (built with a different GLARO_OWN_VERSION?)");
    // The program must trust the key it is signed with, or its users could never update again.
    char szPublicHex[2 * crypto_sign_PUBLICKEYBYTES + 1];
    sodium_bin2hex(szPublicHex, sizeof szPublicHex, secret.Data() + crypto_sign_SEEDBYTES,
        crypto_sign_PUBLICKEYBYTES);
    if (!CarriesUpdateKey(program, szPublicHex))
        return Fail(strProgram + " does not carry the public key " + szPublicHex
            + " (built with a different GLARO_UPDATE_PUBLIC_KEY?)");

    // The seven values every glaro reads come first, in the order earlier releases read them;
    // the file's hash and platform follow.
    // The Update the release carries, when --updater names it: a file of its own name.
    const std::string strUpdaterFile = get("--updater", "");
    std::vector<unsigned char> updater;
    const std::string strUpdaterName = BaseName(strUpdaterFile);
    const std::string strUpdaterLocation = strBase + "/" + strUpdaterName;
    std::string strUpdaterLines;
    if (!strUpdaterFile.empty()) {
        if (!ReadFile(strUpdaterFile, updater) || updater.empty())
            return Fail("cannot read " + strUpdaterFile);
        if (strUpdaterName == strFileName || !IsManifestValue(strUpdaterName))
            return Fail(
                "--updater must be a file of another name than the program, without blanks");
        strUpdaterLines = "Updater=" + strUpdaterLocation + "\r\nUpdaterSize="
            + std::to_string(updater.size()) + "\r\nUpdaterSHA256=" + Sha256Hex(updater) + "\r\n";
    }
    // The endorsements that make the signing key trusted by glaros that trust an older one.
    std::string strEndorseLines;
    if (const std::string strEndorse = get("--endorse", ""); !strEndorse.empty()) {
        std::vector<unsigned char> endorsements;
        if (!ReadFile(strEndorse, endorsements))
            return Fail("cannot read " + strEndorse);
        std::vector<std::string> vecEndorsements;
        std::string strLine;
        for (const unsigned char c : endorsements) {
            if (c != '\n') {
                strLine += static_cast<char>(c);
                continue;
            }
            if (!strLine.empty())
                vecEndorsements.push_back(strLine);
            strLine.clear();
        }
        if (!strLine.empty())
            vecEndorsements.push_back(strLine);
        // Whatever key glaro starts from, the chain must end at the key this release is signed
        // with; and each line must be an endorsement glaro reads.
        bool bEndsHere = false;
        for (const std::string& strEndorsement : vecEndorsements) {
            if (strEndorsement.size() != 64 + 1 + 128 || strEndorsement[64] != ','
                || !IsManifestValue(strEndorsement))
                return Fail(
                    strEndorse + " holds a line that is no endorsement (glaro-sign endorse)");
            bEndsHere = bEndsHere || strEndorsement.compare(0, 64, szPublicHex) == 0;
            strEndorseLines += "Endorse=" + strEndorsement + "\r\n";
        }
        if (vecEndorsements.empty() || vecEndorsements.size() > kMaxEndorsements || !bEndsHere)
            return Fail(strEndorse
                + " does not endorse the key this release is signed with (at "
                  "most "
                + std::to_string(kMaxEndorsements) + " endorsements)");
    }

    const std::string strSha256 = Sha256Hex(program);
    const std::string strManifest = std::string(ContextLine(SignedKind::Manifest)) + "Version="
        + strVersion + "\r\nName=" + strName + "\r\nLocation=" + strLocation + "\r\nSize="
        + std::to_string(program.size()) + "\r\nFlag=" + strFlag + "\r\nDelay=" + strDelay
        + "\r\nParam=" + strParam + "\r\nSHA256=" + strSha256 + "\r\nPlatform=" + strPlatform
        + "\r\n" + FreshnessLines(nDays) + strUpdaterLines + strEndorseLines;
    // Earlier releases find each key anywhere in the file, this one reads it line by line: make
    // sure both read it back as written.
    const std::span<const std::uint8_t> manifestBytes(
        reinterpret_cast<const std::uint8_t*>(strManifest.data()), strManifest.size());
    VersionManifest check;
    ReadVersionManifest(manifestBytes, check);
    VersionManifest strict;
    if (strVersion != check.Version || strName != check.Name || strLocation != check.Location
        || std::to_string(program.size()) != check.Size || strFlag != check.Flag
        || strDelay != check.Delay || strParam != check.Param
        || !ReadSignedManifest(manifestBytes, strict) || strLocation != strict.Location
        || strSha256 != strict.Sha256 || strPlatform != strict.Platform
        || (!updater.empty() && strUpdaterLocation != strict.Updater))
        return Fail("the manifest would not read back as written (a value too long, or holding "
                    "a key name?)");

    // Earlier releases' Update checks the statement of version, size and hash at ".sig"; this
    // one checks the statement that also names the file and its platform.
    const std::string strStatement = ReleaseStatement(strVersion, program);
    const std::string strFileStatement
        = FileStatement(strFileName, strPlatform, strVersion, program);
    if (::mkdir(strOut.c_str(), 0755) != 0 && errno != EEXIST)
        return Fail(Reason("cannot create " + strOut));
    const std::string strProgramOut = strOut + "/" + strFileName;
    const std::string strManifestOut = strOut + "/version.txt";
    if (!WriteNewFile(strProgramOut, program.data(), program.size(), false, 0755))
        return Fail(Reason("cannot write " + strProgramOut));
    if (!WriteNewFile(strManifestOut, reinterpret_cast<const unsigned char*>(strManifest.data()),
            strManifest.size(), false, 0644))
        return Fail(Reason("cannot write " + strManifestOut));
    for (const auto& [strData, strSig] : {std::pair{strStatement, strProgramOut + kSignatureSuffix},
             std::pair{strFileStatement, strProgramOut + kFileSignatureSuffix},
             std::pair{strManifest, strManifestOut + kSignatureSuffix}}) {
        if (const std::string strErr = WriteSignature(secret, strKey,
                {reinterpret_cast<const unsigned char*>(strData.data()), strData.size()}, strSig);
            !strErr.empty())
            return Fail(strErr);
    }
    if (!updater.empty()) {
        const std::string strUpdaterOut = strOut + "/" + strUpdaterName;
        const std::string strUpdaterStatement
            = FileStatement(strUpdaterName, strPlatform, strVersion, updater);
        if (!WriteNewFile(strUpdaterOut, updater.data(), updater.size(), false, 0755))
            return Fail(Reason("cannot write " + strUpdaterOut));
        if (const std::string strErr = WriteSignature(secret, strKey,
                {reinterpret_cast<const unsigned char*>(strUpdaterStatement.data()),
                    strUpdaterStatement.size()},
                strUpdaterOut + kFileSignatureSuffix);
            !strErr.empty())
            return Fail(strErr);
    }
    std::printf("%s\n%s\n", strManifestOut.c_str(), strLocation.c_str());
    return 0;
}

// endorse: appends to strOut the endorsement of the public key strNewKeyHex by the secret key
// strSecretFile (a line "<new key hex>,<signature hex>" that publish --endorse takes).
int Endorse(
    const std::string& strSecretFile, const std::string& strOut, const std::string& strNewKeyHex)
{
    std::array<std::uint8_t, kPublicKeySize> newKey{};
    if (!FromHex(strNewKeyHex, newKey))
        return Fail("the new key must be 64 hex digits, as glaro-sign keygen printed it");
    CSecret secret;
    if (const std::string strErr = ReadSecret(strSecretFile, secret); !strErr.empty())
        return Fail(strErr);
    const std::string strStatement = KeyStatement(ToHex(newKey));
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr,
        reinterpret_cast<const unsigned char*>(strStatement.data()), strStatement.size(),
        secret.Data());
    const std::string strLine = ToHex(newKey) + "," + ToHex(signature) + "\n";
    const int nFd = ::open(strOut.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (nFd < 0)
        return Fail(Reason("cannot write " + strOut));
    const bool bWritten
        = WriteAll(nFd, reinterpret_cast<const unsigned char*>(strLine.data()), strLine.size())
        && ::fsync(nFd) == 0;
    if (::close(nFd) != 0 || !bWritten)
        return Fail(Reason("cannot write " + strOut));
    return 0;
}

// refresh: signs the manifest in strDir again with a new issue time and expiry, nothing else
// changed. It must be a signed manifest that verifies with this key.
int Refresh(const std::string& strSecretFile, const std::string& strDays, const std::string& strDir)
{
    std::int64_t nDays = 0;
    if (!ReadDays(strDays, nDays))
        return Fail("--expires takes a number of days from 1 to 3650");
    CSecret secret;
    if (const std::string strErr = ReadSecret(strSecretFile, secret); !strErr.empty())
        return Fail(strErr);
    const std::string strManifestFile = strDir + "/version.txt";
    std::vector<unsigned char> manifest;
    std::vector<unsigned char> signature;
    if (!ReadFile(strManifestFile, manifest)
        || !ReadFile(strManifestFile + kSignatureSuffix, signature))
        return Fail("cannot read " + strManifestFile + " and its signature");
    char szPublicHex[2 * crypto_sign_PUBLICKEYBYTES + 1];
    sodium_bin2hex(szPublicHex, sizeof szPublicHex, secret.Data() + crypto_sign_SEEDBYTES,
        crypto_sign_PUBLICKEYBYTES);
    VersionManifest fields;
    if (!VerifySignedMessage(SignedKind::Manifest, manifest, signature, szPublicHex)
        || !ReadSignedManifest(manifest, fields))
        return Fail(strManifestFile + " is not a manifest signed with this key");
    if (fields.Issued[0] == '\0' || fields.Expires[0] == '\0')
        return Fail(strManifestFile + " has no issue time and expiry to refresh");

    // The same lines, the two times replaced where they stand.
    const std::string strOld(manifest.begin(), manifest.end());
    std::string strNew;
    const std::string strTimes = FreshnessLines(nDays);
    const std::size_t nBreak = strTimes.find('\n') + 1;
    for (std::size_t nPos = 0; nPos < strOld.size();) {
        const std::size_t nEnd = std::min(strOld.find('\n', nPos), strOld.size() - 1) + 1;
        const std::string strLine = strOld.substr(nPos, nEnd - nPos);
        if (strLine.starts_with("Issued="))
            strNew += strTimes.substr(0, nBreak);
        else if (strLine.starts_with("Expires="))
            strNew += strTimes.substr(nBreak);
        else
            strNew += strLine;
        nPos = nEnd;
    }
    VersionManifest check;
    if (!ReadSignedManifest(
            {reinterpret_cast<const std::uint8_t*>(strNew.data()), strNew.size()}, check)
        || std::strcmp(check.Version, fields.Version) != 0
        || std::strcmp(check.Sha256, fields.Sha256) != 0)
        return Fail("the refreshed manifest would not read back as written");
    if (!WriteNewFile(strManifestFile, reinterpret_cast<const unsigned char*>(strNew.data()),
            strNew.size(), false, 0644))
        return Fail(Reason("cannot write " + strManifestFile));
    if (const std::string strErr = WriteSignature(secret, strSecretFile,
            {reinterpret_cast<const unsigned char*>(strNew.data()), strNew.size()},
            strManifestFile + kSignatureSuffix);
        !strErr.empty())
        return Fail(strErr);
    std::printf("%s\n", strManifestFile.c_str());
    return 0;
}

int Usage()
{
    std::fprintf(stderr,
        "usage: glaro-sign keygen SECRET_FILE\n"
        "       glaro-sign sign SECRET_FILE FILE\n"
        "       glaro-sign publish --key SECRET_FILE --version NINE_DIGITS --url BASE_URL --out "
        "DIR\n"
        "                          [--flag N] [--delay MS] [--param ARG] [--name NAME]\n"
        "                          [--platform PLATFORM] [--expires DAYS] [--updater UPDATE]\n"
        "                          [--endorse FILE] PROGRAM\n"
        "       glaro-sign refresh --key SECRET_FILE [--expires DAYS] DIR\n"
        "       glaro-sign endorse --key OLD_SECRET_FILE --out FILE NEW_PUBLIC_KEY\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> vecArgs(argv + 1, argv + argc);
    if (sodium_init() < 0)
        return Fail("cannot initialise libsodium");
    try {
        if (vecArgs.size() == 2 && vecArgs[0] == "keygen")
            return KeyGen(vecArgs[1]);
        if (vecArgs.size() == 3 && vecArgs[0] == "sign")
            return Sign(vecArgs[1], vecArgs[2]);
        if (vecArgs.size() % 2 == 0 && !vecArgs.empty() && vecArgs[0] == "publish") {
            std::map<std::string, std::string> options;
            for (std::size_t i = 1; i + 1 < vecArgs.size(); i += 2) {
                static const char* const kKnown[]
                    = {"--key", "--version", "--url", "--out", "--flag", "--delay", "--param",
                        "--name", "--platform", "--expires", "--updater", "--endorse"};
                if (std::find(std::begin(kKnown), std::end(kKnown), vecArgs[i]) == std::end(kKnown)
                    || !options.emplace(vecArgs[i], vecArgs[i + 1]).second)
                    return Usage();
            }
            for (const char* pszNeeded : {"--key", "--version", "--url", "--out"}) {
                if (!options.contains(pszNeeded))
                    return Usage();
            }
            return Publish(options, vecArgs.back());
        }
        if (vecArgs.size() == 6 && vecArgs[0] == "endorse" && vecArgs[1] == "--key"
            && vecArgs[3] == "--out")
            return Endorse(vecArgs[2], vecArgs[4], vecArgs[5]);
        if (vecArgs.size() >= 4 && vecArgs.size() % 2 == 0 && vecArgs[0] == "refresh") {
            std::map<std::string, std::string> options;
            for (std::size_t i = 1; i + 1 < vecArgs.size(); i += 2) {
                if ((vecArgs[i] != "--key" && vecArgs[i] != "--expires")
                    || !options.emplace(vecArgs[i], vecArgs[i + 1]).second)
                    return Usage();
            }
            if (!options.contains("--key"))
                return Usage();
            const auto it = options.find("--expires");
            return Refresh(options["--key"],
                it == options.end() ? std::string(kDefaultExpiryDays) : it->second, vecArgs.back());
        }
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    return Usage();
}
