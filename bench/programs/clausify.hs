-- clausify: formulas of propositional logic put into clausal form (implications and
-- equivalences eliminated, negations moved inwards, disjunctions distributed over
-- conjunctions), each clause as its sorted positive and negative symbols, tautologies dropped
-- and repeated clauses kept once; the clauses and literals of 40 formulas counted.

data F = Sym Int | Not F | Dis F F | Con F F | Imp F F | Eqv F F

elim :: F -> F
elim f = case f of
  Sym _ -> f
  Not a -> Not (elim a)
  Dis a b -> Dis (elim a) (elim b)
  Con a b -> Con (elim a) (elim b)
  Imp a b -> Dis (Not (elim a)) (elim b)
  Eqv a b -> Con (Dis (Not (elim a)) (elim b)) (Dis (Not (elim b)) (elim a))

negin :: F -> F
negin f = case f of
  Not g -> case g of
    Sym _ -> f
    Not a -> negin a
    Dis a b -> Con (negin (Not a)) (negin (Not b))
    Con a b -> Dis (negin (Not a)) (negin (Not b))
    _ -> f
  Dis a b -> Dis (negin a) (negin b)
  Con a b -> Con (negin a) (negin b)
  _ -> f

disin :: F -> F
disin f = case f of
  Dis a b -> dis (disin a) (disin b)
  Con a b -> Con (disin a) (disin b)
  _ -> f

dis :: F -> F -> F
dis a b = case a of
  Con p q -> Con (dis p b) (dis q b)
  _ -> disRight a b

disRight :: F -> F -> F
disRight a b = case b of
  Con p q -> Con (dis a p) (dis a q)
  _ -> Dis a b

split :: F -> [F]
split f = case f of
  Con a b -> split a ++ split b
  _ -> [f]

insert :: Int -> [Int] -> [Int]
insert x xs = case xs of
  [] -> [x]
  (y : rest) -> case x < y of
    True -> x : xs
    False -> case x == y of
      True -> xs
      False -> y : insert x rest

literals :: F -> ([Int], [Int]) -> ([Int], [Int])
literals f c = case f of
  Dis a b -> literals a (literals b c)
  Sym s -> case c of
    (ps, ns) -> (insert s ps, ns)
  Not a -> case a of
    Sym s -> case c of
      (ps, ns) -> (ps, insert s ns)
    _ -> c
  _ -> c

clause :: F -> ([Int], [Int])
clause f = literals f ([], [])

tautology :: ([Int], [Int]) -> Bool
tautology c = case c of
  (ps, ns) -> any (flip elem ns) ps

sameList :: [Int] -> [Int] -> Bool
sameList xs ys = case xs of
  [] -> null ys
  (x : xr) -> case ys of
    [] -> False
    (y : yr) -> case x == y of
      True -> sameList xr yr
      False -> False

sameClause :: ([Int], [Int]) -> ([Int], [Int]) -> Bool
sameClause c d = case c of
  (ps, ns) -> case d of
    (qs, ms) -> case sameList ps qs of
      True -> sameList ns ms
      False -> False

keep :: ([Int], [Int]) -> [([Int], [Int])] -> [([Int], [Int])]
keep c cs = case any (sameClause c) cs of
  True -> cs
  False -> c : cs

clauses :: F -> [([Int], [Int])]
clauses f = foldr keep [] (filter (not . tautology) (map clause (split (disin (negin (elim f))))))

size :: ([Int], [Int]) -> Int
size c = case c of
  (ps, ns) -> length ps + length ns

-- An Int accumulator computed at each step, as Zelk's prelude sums.
sumInts :: Int -> [Int] -> Int
sumInts acc xs = case xs of
  [] -> acc
  (x : rest) -> let a = acc + x in a `seq` sumInts a rest

measure :: F -> Int
measure f = counts (clauses f)

counts :: [([Int], [Int])] -> Int
counts cs = (1000 * length cs) + sumInts 0 (map size cs)

chain :: Int -> Int -> F
chain k n = case n == 0 of
  True -> Sym k
  False -> Eqv (Sym ((k + n) `rem` 5)) (chain k (n - 1))

formula :: Int -> F
formula k = Imp (chain k 3) (Not (chain (k + 1) 2))

main :: IO ()
main = print (sumInts 0 (map measure (map formula [1 .. 40])))
