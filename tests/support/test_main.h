#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

// Every test class of a suite registers itself here; the suite's one
// executable runs them all. An argument naming a class runs only that class
// and passes the remaining arguments to QtTest.
namespace test_support {

struct TestEntry {
    const char *name;
    std::function<QObject *()> create;
};

std::vector<TestEntry> &registry();

struct Registrar {
    Registrar(const char *name, std::function<QObject *()> create) {
        registry().push_back({name, std::move(create)});
    }
};

// A directory that lives for the whole test run, for fixtures and scratch files.
QString scratch_dir();

}  // namespace test_support

#define MORVALEN_TEST(Class) \
    static test_support::Registrar registrar_##Class(#Class, [] { return new Class; });
