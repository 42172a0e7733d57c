#pragma once

// Top-down splay tree keyed by non-negative ints, with subtree sizes. The data pointers
// are not owned. Server thread only.
namespace httpd {

struct splaytree_node {
  splaytree_node* left;
  splaytree_node* right;
  int key;
  int size;  // nodes in the subtree rooted here
  void* data;
};

/// @return the new root: the node with the key, or the last one on its search path.
splaytree_node* splaytree_splay(splaytree_node* t, int key);
/// A present key keeps its node and data; the new data is then not stored.
splaytree_node* splaytree_insert(splaytree_node* t, int key, void* data);
/// Frees the node with the key (not its data); a missing key leaves the tree as it is.
splaytree_node* splaytree_delete(splaytree_node* t, int key);
int splaytree_size(const splaytree_node* t);

}  // namespace httpd
