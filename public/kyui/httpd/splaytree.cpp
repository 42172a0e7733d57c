/*
 * Searches a binary tree from the top down and rebuilds it so that the sought key, or a neighbour
 * of it, ends up at the root. Insert and delete splay first and then split or join the tree there.
 * The root changes on the way, so the caller must store the returned pointer in place of its old
 * one.
 */
#include "public/kyui/httpd/splaytree.h"

#include <stdlib.h>

#include "public/kyui/httpd/buffer.h"

namespace httpd {

namespace {

inline int node_size(const splaytree_node* x) { return x ? x->size : 0; }
inline int compare(int a, int b) { return (a > b) - (a < b); }

}  // namespace

int splaytree_size(const splaytree_node* t) { return node_size(t); }

splaytree_node* splaytree_splay(splaytree_node* t, int key) {
  if (!t) return t;
  // The dummy n anchors two side trees: smaller keys hang off n.right and grow at l, larger ones
  // hang off n.left and grow at r.
  splaytree_node n = {};
  splaytree_node* l = &n;
  splaytree_node* r = &n;
  int l_size = 0, r_size = 0;
  for (;;) {
    int c = compare(key, t->key);
    if (c < 0) {
      if (!t->left) break;
      if (compare(key, t->left->key) < 0) {  // rotate right
        splaytree_node* y = t->left;
        t->left = y->right;
        y->right = t;
        t->size = node_size(t->left) + node_size(t->right) + 1;
        t = y;
        if (!t->left) break;
      }
      r->left = t;  // link right
      r = t;
      t = t->left;
      r_size += 1 + node_size(r->right);
    } else if (c > 0) {
      if (!t->right) break;
      if (compare(key, t->right->key) > 0) {  // rotate left
        splaytree_node* y = t->right;
        t->right = y->left;
        y->left = t;
        t->size = node_size(t->left) + node_size(t->right) + 1;
        t = y;
        if (!t->right) break;
      }
      l->right = t;  // link left
      l = t;
      t = t->right;
      l_size += 1 + node_size(l->left);
    } else {
      break;
    }
  }
  l_size += node_size(t->left);
  r_size += node_size(t->right);
  t->size = l_size + r_size + 1;
  // These ends still point into the middle tree; cutting them is what stops the two walks below.
  l->right = r->left = nullptr;
  // The nodes linked into the side trees get their sizes from the totals.
  for (splaytree_node* y = n.right; y; y = y->right) {
    // With l_size 5 and a left subtree of 1, this node gets 5 and the next one down gets 3.
    y->size = l_size;
    l_size -= 1 + node_size(y->left);
  }
  for (splaytree_node* y = n.left; y; y = y->left) {
    y->size = r_size;
    r_size -= 1 + node_size(y->right);
  }
  l->right = t->left;
  r->left = t->right;
  t->left = n.right;
  t->right = n.left;
  return t;
}

splaytree_node* splaytree_insert(splaytree_node* t, int key, void* data) {
  if (t) {
    t = splaytree_splay(t, key);
    if (compare(key, t->key) == 0) return t;
  }
  splaytree_node* fresh = static_cast<splaytree_node*>(malloc(sizeof(splaytree_node)));
  HTTPD_ASSERT_AT("public/kyui/httpd/splaytree", fresh, "new");
  fresh->key = key;
  fresh->data = data;
  if (!t) {
    fresh->left = fresh->right = nullptr;
  } else if (compare(key, t->key) < 0) {
    // After the splay no key lies between the new one and the root's, so the whole left subtree is
    // smaller and can move over.
    fresh->left = t->left;
    fresh->right = t;
    t->left = nullptr;
    t->size = 1 + node_size(t->right);
  } else {
    fresh->right = t->right;
    fresh->left = t;
    t->right = nullptr;
    t->size = 1 + node_size(t->left);
  }
  fresh->size = 1 + node_size(fresh->left) + node_size(fresh->right);
  return fresh;
}

splaytree_node* splaytree_delete(splaytree_node* t, int key) {
  if (!t) return nullptr;
  int size = t->size;
  t = splaytree_splay(t, key);
  if (compare(key, t->key) != 0) return t;
  splaytree_node* x;
  if (!t->left) {
    x = t->right;
  } else {
    // Keys here are all below the deleted one, so this splay brings up the largest, whose empty
    // right side can take t->right.
    x = splaytree_splay(t->left, key);
    x->right = t->right;
  }
  free(t);
  if (x) x->size = size - 1;
  return x;
}

}  // namespace httpd
