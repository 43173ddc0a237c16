-- peano: natural numbers as chains of successors; 3 to the power 9 by repeated addition and
-- multiplication (each product walks its left operand again), counted back to an Int.
data Nat = Z | S Nat

add :: Nat -> Nat -> Nat
add x y = case x of
  Z -> y
  S p -> S (add p y)

mul :: Nat -> Nat -> Nat
mul x y = case y of
  Z -> Z
  S q -> add (mul x q) x

pow :: Nat -> Nat -> Nat
pow x y = case y of
  Z -> S Z
  S q -> mul x (pow x q)

fromInt :: Int -> Nat
fromInt k = case k < 1 of
  True -> Z
  False -> S (fromInt (k - 1))

toInt :: Nat -> Int -> Int
toInt n acc = case n of
  Z -> acc
  S p -> let a = acc + 1 in a `seq` toInt p a

main :: IO ()
main = print (toInt (pow (fromInt 3) (fromInt 9)) 0)
