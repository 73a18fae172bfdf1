/*
 * Tests corvane::Obj as an owning tree. TreeTest builds a fixed tree with names, uids and typed
 * nodes, then checks path, uid and type lookups and the collection walks. CORVANE_OBJ_TYPE gives
 * each class two texts: its own type for exact matches and its family base for family matches. A
 * Timeline therefore belongs to the Composition family but is not exactly a Composition. Further
 * tests cover construction defaults, destruction order, moving and taking children, and reading
 * name=value lines kept under the _sl_var value.
 */
#include "foundation/obj.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "foundation/group.h"

namespace {

using corvane::Obj;

// Stand-ins with the type texts of the project's composition family.
class Composition : public Obj {
 public:
  CORVANE_OBJ_TYPE("class corvane::project::Composition", "class corvane::project::Composition")
  using Obj::Obj;
};
class Timeline : public Composition {
 public:
  CORVANE_OBJ_TYPE("class corvane::project::Timeline", "class corvane::project::Composition")
  using Composition::Composition;
};
class CueList : public Composition {
 public:
  CORVANE_OBJ_TYPE("class corvane::project::CueList", "class corvane::project::Composition")
  using Composition::Composition;
};
class Screen : public Obj {
 public:
  CORVANE_OBJ_TYPE("class corvane::project::Screen", "class corvane::project::Screen")
  CORVANE_OBJ_CLASS_TAG("screen")
  using Obj::Obj;
};

// Creates a child of type T owned by parent and sets its uid; the parent keeps ownership of the
// returned pointer.
template <typename T = Obj>
T* add(Obj* parent, const char* name, std::uint64_t uid) {
  T* o = parent->addChild<T>(name);
  o->setUid(uid);
  return o;
}

std::vector<std::string> names(const std::vector<Obj*>& list) {
  std::vector<std::string> out;
  for (const Obj* o : list) out.push_back(o->name());
  return out;
}
// Lets typed result lists reuse the Obj* overload by copying the pointers.
template <typename T>
std::vector<std::string> names(const std::vector<T*>& list) {
  return names(std::vector<Obj*>(list.begin(), list.end()));
}

// root
//   comm (Group, 10): osc-listener (11), tcp (0)
//   dup (20): x (21)
//   dup (30): y (31), deep (40): hidden (50)
//   project (0): comp (Composition, 100): tl (Timeline, 101): cues (CueList, 102)
//                s (Screen, 103)
//   late (50)
class TreeTest : public ::testing::Test {
 protected:
  // tcp and project carry uid 0, and 50 is held by both hidden and late, for the uid cases below.
  TreeTest() {
    comm = add<corvane::Group>(&root, "comm", 10);
    osc = add(comm, "osc-listener", 11);
    tcp = add(comm, "tcp", 0);
    dup1 = add(&root, "dup", 20);
    x = add(dup1, "x", 21);
    dup2 = add(&root, "dup", 30);
    add(dup2, "y", 31);
    hidden = add(add(dup2, "deep", 40), "hidden", 50);
    project = add(&root, "project", 0);
    comp = add<Composition>(project, "comp", 100);
    tl = add<Timeline>(comp, "tl", 101);
    cues = add<CueList>(tl, "cues", 102);
    screen = add<Screen>(project, "s", 103);
    late = add(&root, "late", 50);
  }
  Obj root;
  Obj *comm, *osc, *tcp, *dup1, *x, *dup2, *hidden, *project, *comp, *tl, *cues, *screen, *late;
};

TEST_F(TreeTest, FindByPath) {
  struct Case {
    const char* name;
    std::string path;
    Obj* want;
  };
  // Only the first child with a matching name is followed: dup.x succeeds through the first dup,
  // while dup.y fails because the second is never tried. A trailing dot is ignored, a leading dot
  // asks for an empty name, and quotes around a segment are removed. Matching is case-sensitive.
  const Case cases[] = {
      {"empty path", "", nullptr},
      {"two levels", "comm.osc-listener", osc},
      {"one level", "comm", comm},
      {"trailing dot dropped", "comm.", comm},
      {"quoted segment", "\"comm\".tcp", tcp},
      {"first of two names", "dup.x", x},
      {"only the first of two names is searched", "dup.y", nullptr},
      {"too deep", "comm.osc-listener.more", nullptr},
      {"leading dot names an empty child", ".comm", nullptr},
      {"missing", "nothing", nullptr},
      {"case counts", "Comm", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(root.findByPath(c.path), c.want);
  }
  EXPECT_EQ(root.findByKeys({"comm", "tcp"}, 1), nullptr);  // "tcp" is no child of root
  EXPECT_EQ(root.findByKeys({"comm", "tcp"}, 2), nullptr);
  EXPECT_EQ(root.findChild("dup"), dup1);
  EXPECT_TRUE(dup1->hasName("dup"));
}

TEST_F(TreeTest, FindByUid) {
  struct Case {
    const char* name;
    std::uint64_t uid;
    Obj* want;
  };
  // Direct children are checked before any grandchild, so late (50) under root wins over hidden
  // (50) deeper under dup2.
  const Case cases[] = {
      {"uid 0 is nobody, even with objects holding it", 0, nullptr},
      {"direct child before a deeper match", 50, late},
      {"grandchild", 11, osc},
      {"deep", 102, cues},
      {"missing", 999, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(root.findByUid(c.uid), c.want);
  }
  // From dup2 the search reaches hidden, since late is not below it.
  EXPECT_EQ(dup2->findByUid(50), hidden);
  EXPECT_EQ(osc->findByUid(11), nullptr);  // never the object itself
}

TEST_F(TreeTest, TypedLookups) {
  EXPECT_EQ(root.findByPath<corvane::Group>("comm"), comm);
  // Typed path lookups need the exact type: tl is a Timeline, so asking for a Composition gives
  // null.
  EXPECT_EQ(root.findByPath<Composition>("project.comp.tl"), nullptr);
  EXPECT_EQ(root.findByPath<Timeline>("project.comp.tl"), tl);

  EXPECT_EQ(cues->findParent<Composition>(), tl);  // family: a Timeline is a Composition
  // findParent accepts the family member tl, while findParentExact skips up to comp, the nearest
  // exact Composition.
  EXPECT_EQ(cues->findParentExact<Composition>(), comp);
  EXPECT_EQ(comp->findParent<Composition>(), nullptr);  // never the object itself
  EXPECT_EQ(root.findParentExact<Obj>(), nullptr);
  EXPECT_EQ(osc->findParentExact<Obj>(), &root);

  EXPECT_TRUE(tl->isType<Timeline>());
  EXPECT_FALSE(tl->isType<Composition>());
  EXPECT_TRUE(screen->isType<Screen>());
}

TEST_F(TreeTest, FamilyCollections) {
  struct Case {
    const char* name;
    std::vector<std::string> got;
    std::vector<std::string> want;
  };
  // Recursive walks keep descending below nodes of other types, such as root and project, and list
  // parents before children. The Exact forms skip family members, so only comp is exactly a
  // Composition.
  const Case cases[] = {
      {"family, recursive, parents first", names(project->getChildren<Composition>(true)),
       {"comp", "tl", "cues"}},
      {"family, direct only", names(project->getChildren<Composition>(false)), {"comp"}},
      {"family below a non-member", names(root.getChildren<Composition>(true)),
       {"comp", "tl", "cues"}},
      {"exact, recursive", names(project->getChildrenExact<Composition>(true)), {"comp"}},
      {"exact timeline", names(root.getChildrenExact<Timeline>(true)), {"tl"}},
      {"exact cue list, direct", names(tl->getChildrenExact<CueList>(false)), {"cues"}},
      {"own family", names(project->getChildren<Screen>(false)), {"s"}},
      {"untyped, direct", names(project->getChildren(false)), {"comp", "s"}},
      {"untyped, recursive", names(project->getChildren(true)), {"comp", "tl", "cues", "s"}},
      {"groups", names(root.getChildren<corvane::Group>(true)), {"comm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST_F(TreeTest, TreeListsDescendantsWithDepths) {
  std::vector<std::pair<std::string, int>> got;
  // Depth counts from 0 at the direct children of the object asked.
  for (const auto& node : project->getTree()) got.emplace_back(node.obj->name(), node.depth);
  const std::vector<std::pair<std::string, int>> want = {
      {"comp", 0}, {"tl", 1}, {"cues", 2}, {"s", 0}};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(cues->getTree().empty());
  // 15 is every node below root, from comm to late, with root itself excluded.
  EXPECT_EQ(root.getTree().size(), 15u);
}

TEST(ObjTypes, TextsAndConstruction) {
  Obj plain;
  EXPECT_STREQ(plain.typeName(), "class corvane::Obj");
  EXPECT_STREQ(plain.baseTypeName(), "class corvane::Obj");
  EXPECT_STREQ(plain.className(), "_obj");
  EXPECT_TRUE(plain.name().empty());
  EXPECT_EQ(plain.parent(), nullptr);
  EXPECT_TRUE(plain.values().is_null());
  EXPECT_TRUE(plain.message().is_null());
  EXPECT_EQ(plain.uid(), 0u);

  // Passing a parent to the constructor only sets parent(); a node joins children() only through
  // addChild or appendChild.
  corvane::Group group(&plain, "media-manager");
  EXPECT_STREQ(group.typeName(), "class corvane::Group");
  EXPECT_STREQ(group.baseTypeName(), "class corvane::Group");
  EXPECT_EQ(group.parent(), &plain);
  EXPECT_TRUE(plain.children().empty());  // the constructor does not add it

  Screen s;
  EXPECT_STREQ(s.className(), "screen");
  s.setName("main");
  EXPECT_EQ(s.name(), "main");
}

// Records its destruction in a shared list.
class Noisy : public Obj {
 public:
  Noisy(Obj* parent, std::string name, std::vector<std::string>* gone)
      : Obj(parent, std::move(name)), gone_(gone) {}
  // Runs before Obj's own destructor, so a parent's name is recorded before its children are
  // destroyed.
  ~Noisy() override { gone_->push_back(name()); }

 private:
  std::vector<std::string>* gone_;
};

TEST(ObjTypes, ChildrenGoInListOrder) {
  std::vector<std::string> gone;
  {
    Obj root;
    auto* a = root.addChild<Noisy>("a", &gone);
    a->addChild<Noisy>("a1", &gone);
    root.addChild<Noisy>("b", &gone);
  }
  // a, then its child a1, then b: children are destroyed in list order, each after its parent's
  // destructor body.
  EXPECT_EQ(gone, (std::vector<std::string>{"a", "a1", "b"}));

  Obj root;
  // appendChild takes ownership and sets the parent even though the child was built with none.
  Obj* c = root.appendChild(std::make_unique<Obj>(nullptr, "c"));
  EXPECT_EQ(c->parent(), &root);
  // takeChild hands ownership back and clears parent; a second take finds nothing and returns
  // null.
  std::unique_ptr<Obj> taken = root.takeChild(c);
  EXPECT_EQ(taken.get(), c);
  EXPECT_EQ(c->parent(), nullptr);
  EXPECT_TRUE(root.children().empty());
  EXPECT_EQ(root.takeChild(c), nullptr);
}

TEST(ObjMove, MoveToAndMoveAfter) {
  enum class Op { to, after };
  struct Case {
    const char* name;
    Op op;
    const char* what;    // object to move
    const char* target;  // new parent or sibling; "" for null
    int index;
    bool result;
    std::vector<std::string> a;  // children of A afterwards
    std::vector<std::string> b;  // children of B afterwards
  };
  const std::vector<std::string> A0 = {"a1", "a2", "a3"}, B0 = {"b1", "b2"};
  // An index of -1 or one past the end appends, and the index is the final position after removal,
  // so a1 moved to 2 ends last. Moves fail for a null target, the root, a target inside the moved
  // object, or an object missing from its parent's list. moveAfter a node under another parent
  // moves across to that parent.
  const Case cases[] = {
      {"first to index 2", Op::to, "a1", "A", 2, true, {"a2", "a3", "a1"}, B0},
      {"index -1 appends", Op::to, "a1", "A", -1, true, {"a2", "a3", "a1"}, B0},
      {"index past the end appends", Op::to, "a1", "A", 99, true, {"a2", "a3", "a1"}, B0},
      {"last to the front", Op::to, "a3", "A", 0, true, {"a3", "a1", "a2"}, B0},
      {"already there", Op::to, "a2", "A", 1, true, A0, B0},
      {"into another parent", Op::to, "a1", "B", 1, true, {"a2", "a3"}, {"b1", "a1", "b2"}},
      {"into another parent, at the end", Op::to, "a1", "B", -1, true, {"a2", "a3"},
       {"b1", "b2", "a1"}},
      {"null parent", Op::to, "a1", "", 0, false, A0, B0},
      {"root has no parent", Op::to, "root", "B", 0, false, A0, B0},
      {"below itself", Op::to, "A", "a1", 0, false, A0, B0},
      {"into itself", Op::to, "A", "A", 0, false, A0, B0},
      {"orphan not in its parent's list", Op::to, "orphan", "B", 0, false, A0, B0},
      {"after a later sibling", Op::after, "a1", "a3", 0, true, {"a2", "a3", "a1"}, B0},
      {"after an earlier sibling", Op::after, "a3", "a1", 0, true, {"a1", "a3", "a2"}, B0},
      {"after itself changes nothing", Op::after, "a2", "a2", 0, true, A0, B0},
      {"after a sibling elsewhere", Op::after, "a2", "b1", 0, true, {"a1", "a3"},
       {"b1", "a2", "b2"}},
      {"after the last elsewhere", Op::after, "a2", "b2", 0, true, {"a1", "a3"},
       {"b1", "b2", "a2"}},
      {"after null", Op::after, "a1", "", 0, false, A0, B0},
      {"after the root", Op::after, "a1", "root", 0, false, A0, B0},
      {"after its own child", Op::after, "A", "a1", 0, false, A0, B0},
      {"orphan after a sibling", Op::after, "orphan", "b1", 0, false, A0, B0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Obj root;
    Obj* A = root.addChild<Obj>("A");
    Obj* B = root.addChild<Obj>("B");
    for (const auto& n : A0) A->addChild<Obj>(n);
    for (const auto& n : B0) B->addChild<Obj>(n);
    Obj orphan(A, "orphan");  // claims A as parent, but A does not own it

    // Maps a case name to a node: a1 becomes path A.a1 by upper-casing its first letter, and an
    // empty name gives null.
    const auto pick = [&](const std::string& n) -> Obj* {
      if (n.empty()) return nullptr;
      if (n == "root") return &root;
      if (n == "orphan") return &orphan;
      if (n == "A" || n == "B") return root.findByPath(n);
      return root.findByPath(std::string(1, static_cast<char>(std::toupper(n[0]))) + "." + n);
    };
    Obj* what = pick(c.what);
    Obj* target = pick(c.target);
    ASSERT_TRUE(what != nullptr);
    const bool result = c.op == Op::to ? what->moveTo(target, c.index) : what->moveAfter(target);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(names(A->getChildren()), c.a);
    EXPECT_EQ(names(B->getChildren()), c.b);
    // Every child must point back at the parent holding it, whether the move succeeded or not.
    for (const Obj* parent : {&root, A, B})
      for (const auto& child : parent->children()) EXPECT_EQ(child->parent(), parent) << child->name();
  }
}

TEST(ObjVars, GetVarAndParseVarLine) {
  struct Case {
    const char* name;
    std::string lines;
    std::string var;
    bool found;
    std::string value;
  };
  // Each line is name=value. Leading blanks and CR are dropped, and blanks between name and = are
  // ignored while blanks after = stay. Names match whole and case-sensitively, and the first match
  // wins; a miss leaves out untouched.
  const Case cases[] = {
      {"second line", "a=1\nport=9000", "port", true, "9000"},
      {"blank after = kept", "a=1\nport = 9000", "port", true, " 9000"},
      {"case counts", "Port=9000", "port", false, ""},
      {"CR LF lines", "a=1\r\nport=9000\r\n", "port", true, "9000"},
      {"UTF-8 value kept whole", "title=h\xC3\xA9llo w\xC3\xB6rld", "title", true,
       "h\xC3\xA9llo w\xC3\xB6rld"},
      {"UTF-8 name", "n\xC3\xA4me=1", "n\xC3\xA4me", true, "1"},
      {"blank lines and indent", "\n\n \t port=1", "port", true, "1"},
      {"first match wins", "port=1\nport=2", "port", true, "1"},
      {"no =", "port", "port", false, ""},
      {"name is a prefix", "portx=1", "port", false, ""},
      {"value with =", "port==", "port", true, "="},
      {"empty value", "port=", "port", true, ""},
      {"all blank", "   ", "port", false, ""},
      {"no variables", "", "port", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Obj o;
    // getVar reads the _sl_var entry of values().
    o.values() = {{"_sl_var", c.lines}};
    std::string out = "unchanged";
    EXPECT_EQ(o.getVar(out, c.var, false), c.found);
    EXPECT_EQ(out, c.found ? c.value : "unchanged");
  }
  std::string out;
  EXPECT_TRUE(corvane::parseVarLine("  k =v\r", "k", out));
  EXPECT_EQ(out, "v");
}

TEST(ObjVars, RecurseAndExpand) {
  Obj root;
  root.values() = {{"_sl_var", "host=10.0.0.1\nport=8000"}};
  Obj* child = root.addChild<Obj>("child");
  child->values() = {{"_sl_var", "port=9000"}, {"other", 1}};

  std::string out;
  EXPECT_FALSE(child->getVar(out, "host", false));
  // With recursion the lookup climbs to root, yet the child's own port still wins over root's.
  EXPECT_TRUE(child->getVar(out, "host", true));
  EXPECT_EQ(out, "10.0.0.1");
  EXPECT_TRUE(child->getVar(out, "port", true));
  EXPECT_EQ(out, "9000");

  struct Case {
    const char* text;
    bool recurse;
    std::string result;
  };
  // Only a text that is exactly $name expands. An unknown name, a bare $ or a $ later in the text
  // stays as given, and without recursion root's host is not seen.
  const Case cases[] = {
      {"$port", false, "9000"}, {"$host", true, "10.0.0.1"}, {"$host", false, "$host"},
      {"$", true, "$"},         {"p", true, "p"},           {"$unknown", true, "$unknown"},
      {"a$port", true, "a$port"}, {"", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(child->expandVar(c.text, c.recurse), c.result);
  }
  // The text is 7 bytes with a NUL after $port; the result 9000 shows that the name ends at that
  // NUL.
  EXPECT_EQ(child->expandVar(std::string("$port\0x", 7), false), "9000");
}

}  // namespace
