// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's test suites register themselves under a name; WindowTestMain runs them.

#include <QStringList>
#include <QTest>

using SuiteRunner = int (*)(const QStringList& listArgs);

bool RegisterSuite(const char* pszName, SuiteRunner fnRun);

// Registers the QObject test class T under pszName.
#define WINDOW_TEST_SUITE(T, pszName)                                                              \
    namespace {                                                                                    \
        const bool g_b##T = RegisterSuite(pszName, [](const QStringList& listArgs) {               \
            T test;                                                                                \
            return QTest::qExec(&test, listArgs);                                                  \
        });                                                                                        \
    }
