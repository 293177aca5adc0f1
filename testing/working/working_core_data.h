// What an object of the working stand-ins holds for collections, label spaces, any-values, vectors, data trees.
// Kept copyable: duplicating an object copies it whole.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct CSharedObjectBase;

// A vector handed to the caller: the storage behind the data pointers that a
// getter writes, until the caller gives them back with the KelVector_*_free of
// the same element type.
struct KelVector {
    enum class Out { None, Int, Double, Char, Strings };
    std::vector<int> ints;
    std::vector<double> doubles;
    std::vector<char> chars;
    std::vector<std::string> strings;
    std::vector<char*> stringPointers;
    std::vector<unsigned long> lengths;
    Out out = Out::None;  // what is handed out right now
    bool deleted = false;
};

namespace working {

// Labels and their values, in the order they were added.
using Labels = std::vector<std::pair<std::string, int>>;

// A node of a data tree; sub-tree handles share the node of their parent.
struct TreeNode {
    std::map<std::string, int> ints;
    std::map<std::string, double> doubles;
    std::map<std::string, std::string> strings;
    std::map<std::string, std::shared_ptr<TreeNode>> subTrees;
};

struct CoreData {
    // Collection: "int", "double", "string" (values) or the kind of object held.
    std::string of;
    std::string name;
    std::vector<int> ints;
    std::vector<double> doubles;
    std::vector<std::string> strings;
    std::vector<std::string> labels;  // the labels the collection declares
    // Entries of a collection of objects: each keeps a copy of the object (null
    // for a null entry) and its label space. Reading one gives a new object.
    struct Entry {
        std::shared_ptr<const CSharedObjectBase> object;
        Labels labels;
    };
    std::vector<Entry> entries;

    Labels labelSpace;  // label space

    // Any-value: 'i', 'd', 's' or 'o' (an object, kept as a copy).
    char held = 0;
    int intValue = 0;
    double doubleValue = 0;
    std::string stringValue;
    std::shared_ptr<const CSharedObjectBase> object;

    std::shared_ptr<TreeNode> tree;  // data tree
};

// Several texts in one, and back: each as "<length>:<bytes>".
std::string pack(const std::vector<std::string>& parts);
std::vector<std::string> unpack(const std::string& text);

// Fill a vector and write its storage into the caller's out-parameters; they
// go back through KelVector_*_free. Expect state().mutex to be held.
void handOut(KelVector* v, const std::vector<int>& values, int** data, int* count);
void handOut(KelVector* v, const std::vector<double>& values, double** data, int* count);
void handOut(KelVector* v, const std::vector<std::string>& values, char*** strings, unsigned long** lengths,
             int* count);

}  // namespace working
