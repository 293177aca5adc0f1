// What an object of the working stand-ins holds for operators, external operators, workflows, sessions.
// Kept copyable: duplicating an object copies it whole.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

struct CSharedObjectBase;

namespace working {

struct OperatorsData {
    // Operator: inputs besides the ints and data sources every object keeps, outputs and configuration.
    std::map<int, std::string> stringInputs;
    std::map<int, CSharedObjectBase*> objectInputs;                  // connected handles' objects, by pin
    std::map<int, std::pair<CSharedObjectBase*, int>> outputInputs;  // (other operator, its output pin), by pin
    std::map<int, int> intOutputs;
    std::map<int, std::string> stringOutputs;
    std::map<std::string, int> options;  // configuration: int options; operator: its configuration's

    // Specification: pins of each side (false, true) by number, with their names.
    std::map<int, std::string> pins[2];

    // Workflow: workflows it was connected with, and the connection map used.
    std::vector<std::pair<CSharedObjectBase*, CSharedObjectBase*>> connectedWith;

    // Session.
    std::vector<std::pair<std::string, CSharedObjectBase*>> workflows;  // by identifier, in order of adding
    void (*logger)(char const*) = nullptr;
    void (*eventCallback)(char const*, int) = nullptr;
    void (*resumeCallback)(int, int) = nullptr;
    std::vector<std::pair<void*, void (*)(void*, int, char const*)>> eventHandlers;
    std::map<int, std::pair<CSharedObjectBase*, CSharedObjectBase*>> breakpoints;  // id -> (second, third)
    int lastBreakpoint = 0;
    std::vector<std::string> emitterTypes;
};

}  // namespace working
