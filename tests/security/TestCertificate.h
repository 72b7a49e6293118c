/*
 * Builds an EC key and a certificate signed with it through OpenSSL, writes both out as PEM byte
 * arrays and frees the OpenSSL objects before returning. make() has to come first, since a
 * default-constructed value holds empty PEM. The other methods parse the stored PEM again on each
 * call, so the struct owns plain bytes and can be copied freely.
 */
#pragma once
// A self-signed certificate made with OpenSSL when the test runs (no key files in the tree):
// a P-256 key and a one-day certificate for 127.0.0.1, as PEM, with the Qt objects made from it.

#include <QByteArray>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace ph::test {

struct TestCertificate {
    QByteArray certPem;
    QByteArray keyPem;

    static TestCertificate make(const char *commonName = "127.0.0.1")
    {
        TestCertificate out;
        EVP_PKEY *key = EVP_EC_gen("P-256");
        X509 *cert = X509_new();
        // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), long(std::rand() % 100000 + 1));
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
        X509_set_pubkey(cert, key);
        X509_NAME *name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        // Clients match an IP address against this extension, not the CN, so another commonName
        // still leaves the certificate issued for 127.0.0.1. X509_add_ext stores a copy, hence the
        // free.
        if (X509_EXTENSION *san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
            X509_add_ext(cert, san, -1);
            X509_EXTENSION_free(san);
        }
        // Signing comes last because the signature covers every field set above.
        X509_sign(cert, key, EVP_sha256());
        BIO *b = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(b, cert);
        char *data = nullptr;
        // data points into the BIO's own buffer, so the bytes are copied out before BIO_free.
        long n = BIO_get_mem_data(b, &data);
        out.certPem = QByteArray(data, n);
        BIO_free(b);
        b = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
        n = BIO_get_mem_data(b, &data);
        out.keyPem = QByteArray(data, n);
        BIO_free(b);
        X509_free(cert);
        EVP_PKEY_free(key);
        return out;
    }

    QSslCertificate certificate() const { return QSslCertificate(certPem, QSsl::Pem); }

    QSslConfiguration serverConfiguration() const
    {
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        c.setLocalCertificate(certificate());
        c.setPrivateKey(QSslKey(keyPem, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey));
        c.setPeerVerifyMode(QSslSocket::VerifyNone);
        return c;
    }
};

} // namespace ph::test
