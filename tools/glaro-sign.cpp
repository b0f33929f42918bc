// glaro-sign: the publisher's tool for signed updates.
//   glaro-sign keygen SECRET_FILE   makes a key pair, writes the secret key to SECRET_FILE (a new
//                                   file, readable by its owner only) and prints the public key
//                                   as the hex text for GLARO_UPDATE_PUBLIC_KEY
//   glaro-sign sign SECRET_FILE FILE  writes the detached signature of FILE to FILE.sig
// The secret key file holds the 64 raw bytes of the secret key; the signature file holds the 64
// raw signature bytes. Exit status 0 on success, 1 on failure, 2 for wrong usage.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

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

int Sign(const std::string& strSecretFile, const std::string& strFile)
{
    CSecret secret;
    {
        std::ifstream keyFile(strSecretFile, std::ios::binary);
        if (!keyFile)
            return Fail("cannot read " + strSecretFile);
        keyFile.read(reinterpret_cast<char*>(secret.Data()), CSecret::Size());
        if (keyFile.gcount() != static_cast<std::streamsize>(CSecret::Size())
            || keyFile.get() != EOF)
            return Fail(strSecretFile + " is not a secret key made by glaro-sign keygen");
    }
    std::ifstream file(strFile, std::ios::binary);
    if (!file)
        return Fail("cannot read " + strFile);
    const std::vector<unsigned char> data(
        (std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        return Fail("cannot read " + strFile);

    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, data.data(), data.size(), secret.Data());
    // The public key is the second half of the secret key: check the signature as Update will.
    if (crypto_sign_verify_detached(
            signature, data.data(), data.size(), secret.Data() + crypto_sign_SEEDBYTES)
        != 0)
        return Fail(strSecretFile + " is not a valid secret key");
    const std::string strSigFile = strFile + ".sig";
    if (!WriteNewFile(strSigFile, signature, sizeof signature, false, 0644))
        return Fail(Reason("cannot write " + strSigFile));
    return 0;
}

int Usage()
{
    std::fprintf(stderr,
        "usage: glaro-sign keygen SECRET_FILE\n"
        "       glaro-sign sign SECRET_FILE FILE\n");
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
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    return Usage();
}
