-- trees: many short-lived complete binary trees, built lazily and counted, while one large tree
-- stays alive across all of them (so that every collection copies it).
data Tree = Leaf | Node Tree Tree

make :: Int -> Tree
make d = case d == 0 of
  True -> Node Leaf Leaf
  False -> Node (make (d - 1)) (make (d - 1))

check :: Tree -> Int
check t = case t of
  Leaf -> 0
  Node l r -> 1 + check l + check r

loop :: Int -> Int -> Int -> Int
loop k d acc = case k == 0 of
  True -> acc
  False -> let s = acc + check (make d) in s `seq` loop (k - 1) d s

run :: Tree -> Int
run t = check t + loop 600 10 0 + check t

main :: IO ()
main = print (run (make 16))
