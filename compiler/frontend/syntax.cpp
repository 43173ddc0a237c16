// The release of a tree's nodes one after the other (syntax.h).
#include "compiler/frontend/syntax.h"

namespace zelk {
namespace {

// The nodes handed on while the outermost release on this thread releases them; none when no
// release is under way. A plain pointer, so that nothing of it is left to destroy when the
// thread ends.
thread_local std::vector<ExprPtr>* nodesToRelease = nullptr;

void takeChildren(Expr& node, std::vector<ExprPtr>& into) {
  if (auto* app = std::get_if<AppExpr>(&node.node)) {
    into.push_back(std::move(app->function));
    into.push_back(std::move(app->argument));
  } else if (auto* call = std::get_if<ConstructorCall>(&node.node)) {
    for (ExprPtr& argument : call->arguments)
      into.push_back(std::move(argument));
  } else if (auto* op = std::get_if<OpExpr>(&node.node)) {
    into.push_back(std::move(op->left));
    into.push_back(std::move(op->right));
  } else if (auto* caseExpr = std::get_if<CaseExpr>(&node.node)) {
    into.push_back(std::move(caseExpr->scrutinee));
    for (CaseAlt& alternative : caseExpr->alternatives)
      into.push_back(std::move(alternative.body));
  }
}

} // namespace

void releaseChildren(Expr& node) {
  if (nodesToRelease) {
    takeChildren(node, *nodesToRelease);
    return;
  }
  std::vector<ExprPtr> pending;
  takeChildren(node, pending);
  if (pending.empty())
    return;
  nodesToRelease = &pending;
  while (!pending.empty()) {
    ExprPtr next = std::move(pending.back());
    pending.pop_back();
    next.reset();
  }
  nodesToRelease = nullptr;
}

} // namespace zelk
